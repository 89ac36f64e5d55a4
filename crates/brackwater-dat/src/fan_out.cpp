#include "brackwater_dat/fan_out.hpp"

#include "system.hpp"

#include <algorithm>

#if !defined(BRACKWATER_DAT_NO_THREADS)
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace brackwater_dat {

#if defined(BRACKWATER_DAT_NO_THREADS)

// Without threads, each worker's share runs in turn on the calling thread,
// with a tick after each; a share whose stop is asked for ends the rest.
void fan_out(std::size_t jobs, const std::function<void(std::size_t, StopToken)>& work,
             const std::function<void()>& tick) {
  const StopSource failed;
  for (std::size_t t = 0; t < std::max<std::size_t>(jobs, 1); ++t) {
    work(t, failed.get_token());
    if (tick) tick();
  }
}

unsigned hardware_jobs() {
  return 1;
}

#else

namespace {
constexpr auto kTickEvery = std::chrono::milliseconds(100);
}  // namespace

void fan_out(std::size_t jobs, const std::function<void(std::size_t, StopToken)>& work,
             const std::function<void()>& tick) {
  StopSource failed;
  if (jobs <= 1) return work(0, failed.get_token());
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = 0;
  std::exception_ptr first;
  const auto keep_first = [&] {
    const std::lock_guard lock(mutex);
    if (!first) first = std::current_exception();
    failed.request_stop();
  };
  {
    std::vector<std::jthread> threads;  // joined before `first` is looked at
    try {
      threads.reserve(jobs);
      for (std::size_t t = 0; t < jobs; ++t) {
        {
          const std::lock_guard lock(mutex);
          ++running;
        }
        threads.emplace_back([&, t] {
          try {
            work(t, failed.get_token());
          } catch (...) {
            keep_first();
          }
          const std::lock_guard lock(mutex);
          if (--running == 0) all_done.notify_all();
        });
      }
      if (tick) {
        std::unique_lock lock(mutex);
        while (!all_done.wait_for(lock, kTickEvery, [&] { return running == 0; })) {
          lock.unlock();
          tick();
          lock.lock();
        }
      }
    } catch (...) {
      // A thread that did not start, or a tick that threw: the others stop.
      keep_first();
    }
  }
  if (first) std::rethrow_exception(first);
}

unsigned hardware_jobs() {
  return detail::usable_cpus();
}

#endif

unsigned jobs_for_work(std::uint64_t bytes, std::uint64_t entries) {
  constexpr std::uint64_t kBytesShare = std::uint64_t{8} << 20;
  constexpr std::uint64_t kEntriesShare = 16384;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(
      bytes / kBytesShare + entries / kEntriesShare, 1, hardware_jobs()));
}

}  // namespace brackwater_dat
