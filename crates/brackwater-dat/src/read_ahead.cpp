#include "read_ahead.hpp"

#include <algorithm>
#include <vector>

#include "brackwater_dat/threads.hpp"

#if !defined(BRACKWATER_DAT_NO_THREADS)
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace brackwater_dat::detail {

#if defined(BRACKWATER_DAT_NO_THREADS)

struct ReadAhead::State {
  std::size_t count;
  Read read;
  std::size_t at = 0;
};

ReadAhead::ReadAhead(std::size_t count, unsigned, Read read, Weigh)
    : state_(std::make_unique<State>(State{count, std::move(read)})) {}
ReadAhead::~ReadAhead() = default;

bool ReadAhead::take(HeldEntry& out) {
  if (state_->at == state_->count) return false;
  state_->read(0, state_->at++, out);
  return true;
}

#else

namespace {
constexpr std::size_t kRun = 16;      // neighbours a worker reads together
constexpr std::size_t kWindow = 512;  // entries held ahead, at most
constexpr std::size_t kBytesAhead = std::size_t{32} << 20;
// How often the taker says how far it took: each time wakes the workers,
// which mostly wait for room (a wake every run was a tenth of its time).
constexpr std::size_t kPublishEvery = kWindow / 4;
}  // namespace

// The places read are claimed a run at a time, in order; place p waits in
// slot p % kWindow until it is taken. A claim waits while the window is
// full; a read waits while the bytes held ahead are many. Neither waits for
// the place being waited for, so the taker never waits on a read that
// cannot come. The lock is taken for each claim, and by the taker once a
// run is taken or when it must wait: a read entry is handed over through
// its slot's flag.
struct ReadAhead::State {
  State(std::size_t n, unsigned j, Read r, Weigh w)
      : count(n), jobs(j), read(std::move(r)), weigh(std::move(w)), slots(kWindow) {}
  ~State() {
    {
      const std::lock_guard lock(mutex);
      quit = true;
    }
    room.notify_all();
    threads.clear();  // joins
  }

  struct Slot {
    HeldEntry held;
    std::atomic<bool> ready = false;
  };

  void work(std::size_t worker) {
    HeldEntry read_now;
    std::unique_lock lock(mutex);
    for (;;) {
      room.wait(lock, [&] { return quit || claimed == count || may_claim(); });
      if (quit || claimed == count) return;
      const std::size_t first = claimed;
      const std::size_t last = std::min(count, first + kRun);
      claimed = last;
      lock.unlock();
      for (std::size_t p = first; p < last; ++p) {
        // Its bytes, as the directory tells them, are held from now: past
        // the bound the read waits, unless it is the entry waited for.
        const std::uint64_t weight = weigh(p);
        if (held.load() + weight > kBytesAhead) {
          lock.lock();
          room.wait(lock,
                    [&] { return quit || p == taken || held.load() + weight <= kBytesAhead; });
          lock.unlock();
        }
        if (quit) return;
        held += weight;
        read(worker, p, read_now);
        held += read_now.bytes.size();
        held -= weight;
        if (quit) return;
        // The slot is this worker's: its last entry, a window before, was
        // taken before this run was claimed.
        Slot& slot = slots[p % kWindow];
        std::swap(slot.held, read_now);
        slot.ready.store(true);
        if (waiting.load()) {  // the taker waits, maybe for this one
          const std::lock_guard wake(mutex);
          arrived.notify_one();
        }
      }
      lock.lock();
    }
  }

  // Under the lock.
  bool may_claim() const {
    if (claimed == taken) return true;  // the place waited for
    return claimed + kRun <= taken + kWindow;
  }

  // Under the lock: the places below `at` are taken; a worker may claim.
  void publish(std::size_t at) {
    taken = at;
    room.notify_all();  // costs nothing where no worker waits
  }

  std::size_t count;
  unsigned jobs;
  Read read;
  Weigh weigh;
  std::vector<Slot> slots;
  std::mutex mutex;
  std::condition_variable room;     // workers wait for a claim
  std::condition_variable arrived;  // the taker waits for its entry
  std::size_t claimed = 0;          // places below are being read or read
  std::size_t taken = 0;            // places below are handed over, as workers see it
  std::atomic<std::size_t> held = 0;  // bytes of the entries read and not taken
  std::atomic<bool> waiting = false;  // the taker waits
  std::atomic<bool> quit = false;
  // The taker's own.
  std::size_t at = 0;         // the next place to hand over
  std::size_t published = 0;  // `taken` as last set
  std::vector<std::jthread> threads;  // last: joined first
};

ReadAhead::ReadAhead(std::size_t count, unsigned jobs, Read read, Weigh weigh)
    : state_(std::make_unique<State>(count, std::max(jobs, 1u), std::move(read),
                                     std::move(weigh))) {}
ReadAhead::~ReadAhead() = default;

bool ReadAhead::take(HeldEntry& out) {
  State& s = *state_;
  if (s.at == s.count) return false;
  if (s.threads.empty()) {
    const std::size_t workers = std::min<std::size_t>(s.jobs, (s.count + kRun - 1) / kRun);
    s.threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      s.threads.emplace_back([&s, w] { s.work(w); });
    }
  }
  State::Slot& slot = s.slots[s.at % kWindow];
  if (!slot.ready.load()) {
    std::unique_lock lock(s.mutex);
    s.publish(s.published = s.at);
    s.waiting.store(true);
    s.arrived.wait(lock, [&] { return slot.ready.load(); });
    s.waiting.store(false);
  }
  std::swap(out, slot.held);
  slot.ready.store(false);
  s.held -= out.bytes.size();  // added before the flag was set
  if (++s.at - s.published >= kPublishEvery || s.at == s.count) {
    const std::lock_guard lock(s.mutex);
    s.publish(s.published = s.at);
  }
  return true;
}

#endif

}  // namespace brackwater_dat::detail
