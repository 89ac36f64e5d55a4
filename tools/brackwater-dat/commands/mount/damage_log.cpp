#include "damage_log.hpp"

#include <syslog.h>

#include <chrono>
#include <condition_variable>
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

}  // namespace

// Owned by the log and by its writer, which may outlive it.
struct DamageLog::Shared {
  bool foreground;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::unordered_set<std::uint64_t> reported;
  std::size_t dropped = 0;
  bool writing = false;
  bool closing = false;

  void write(const std::string& line) const {
    if (foreground) {
      std::fprintf(stderr, "brackwater-dat: %s\n", line.c_str());
    } else {
      syslog(LOG_ERR, "%s", line.c_str());
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || dropped != 0 || closing; });
      if (waiting.empty() && dropped == 0) return;  // closing, all written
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
      write(line);
      lock.lock();
      writing = false;
      changed.notify_all();
    }
  }
};

DamageLog::DamageLog(bool foreground) : shared_(std::make_shared<Shared>()) {
  shared_->foreground = foreground;
  std::thread([shared = shared_] { shared->run(); }).detach();
}

DamageLog::~DamageLog() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, kDrainFor, [&] {
    return shared_->waiting.empty() && shared_->dropped == 0 && !shared_->writing;
  });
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
