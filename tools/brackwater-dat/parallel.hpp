#pragma once
// Whole-archive work on several threads that share one open archive.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace brackwater_tool {

/// Calls `work(index, buffer)` for every index below `count`, on `jobs`
/// threads, each with a buffer of its own to read into; indexes are handed out
/// in ascending order. Meanwhile the calling thread calls `tick()` every few
/// milliseconds (with one job it does the work itself and ticks after each
/// index). `work` must be safe to call from several threads at once.
template <class Work, class Tick>
void for_each_index(std::size_t count, unsigned jobs, Work&& work, Tick&& tick) {
  if (jobs <= 1) {
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < count; ++i) {
      work(i, buffer);
      tick();
    }
    return;
  }
  std::atomic<std::size_t> next = 0;
  std::atomic<unsigned> running = jobs;
  std::vector<std::jthread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      std::vector<std::uint8_t> buffer;
      for (std::size_t i = next++; i < count; i = next++) work(i, buffer);
      --running;
    });
  }
  while (running != 0) {
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// The number of hardware threads, at least 1: the default for -j.
inline unsigned hardware_jobs() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace brackwater_tool
