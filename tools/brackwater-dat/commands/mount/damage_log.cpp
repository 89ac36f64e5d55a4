#include "damage_log.hpp"

#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "output.hpp"

namespace brackwater_tool {
namespace {

constexpr std::size_t kMostWaiting = 4096;
constexpr auto kDrainFor = std::chrono::milliseconds(200);
constexpr int kRoomWaitMs = 100;
// Where a pipe has room, it has room for this many bytes written at once.
constexpr std::size_t kAtomicWrite = 4096;

}  // namespace

// Shared by the log and its writer thread, which the log joins.
struct DamageLog::Shared {
  bool foreground;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::unordered_set<std::uint64_t> reported;
  std::size_t dropped = 0;
  bool writing = false;
  bool closing = false;
  bool stopped = false;  // what is left is dropped, not written

  // Writes `line`, unless the log is stopped while standard error has no
  // room for it: false then. A line written whole at once never waits once
  // poll says there is room (a pipe's room is at least kAtomicWrite bytes).
  bool write(std::string line) {
    if (!foreground) {
      syslog(LOG_ERR, "%s", line.c_str());
      return true;
    }
    line = "brackwater-dat: " + line;
    if (line.size() >= kAtomicWrite) line.resize(kAtomicWrite - 4), line += "...";
    line += "\n";
    for (;;) {
      pollfd out{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
      const int ready = ::poll(&out, 1, kRoomWaitMs);
      if (ready > 0) {
        // A closed or failed output takes nothing more: the line is gone.
        return ::write(STDERR_FILENO, line.data(), line.size()) >= 0 || errno != EAGAIN;
      }
      const std::lock_guard lock(mutex);
      if (stopped) return false;
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || dropped != 0 || closing; });
      if (stopped) {
        dropped += waiting.size();
        waiting.clear();
      }
      if (waiting.empty() && (dropped == 0 || stopped)) return;  // closing, all written or dropped
      std::string line;
      if (!waiting.empty()) {
        line = std::move(waiting.front());
        waiting.pop_front();
      } else {
        line = std::to_string(dropped) + " more damaged files not reported (too many at once)";
        dropped = 0;
      }
      writing = true;
      lock.unlock();
      const bool written = write(std::move(line));
      lock.lock();
      if (!written) ++dropped;
      writing = false;
      changed.notify_all();
    }
  }
};

DamageLog::DamageLog(bool foreground) : shared_(std::make_shared<Shared>()) {
  shared_->foreground = foreground;
  writer_ = std::thread([shared = shared_] { shared->run(); });
}

DamageLog::~DamageLog() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->closing = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, kDrainFor, [&] {
      return shared_->waiting.empty() && shared_->dropped == 0 && !shared_->writing;
    });
    shared_->stopped = true;
    shared_->changed.notify_all();
  }
  writer_.join();  // within one wait for room
  if (shared_->dropped != 0 && shared_->foreground) {
    // Said only where there is room at once.
    pollfd out{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    if (::poll(&out, 1, 0) > 0) {
      const std::string line = "brackwater-dat: " + std::to_string(shared_->dropped) +
                               " damaged files not reported (the output was full)\n";
      [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
    }
  }
}

void DamageLog::report(std::uint64_t key, std::string line) {
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->reported.insert(key).second) return;
  if (shared_->waiting.size() >= kMostWaiting) {
    ++shared_->dropped;
  } else {
    shared_->waiting.push_back(escape_controls(line));
  }
  shared_->changed.notify_all();
}

}  // namespace brackwater_tool
