#pragma once
/// Whole-archive work on several threads that share one open archive: the one
/// fan-out of the parity run and the tool.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace brackwater_dat::parallel {

/// Calls `work(index, buffer)` for the indexes below `count` on `jobs`
/// threads, each with a buffer of its own to read into; indexes are handed
/// out in ascending order. `work` returns false to stop at its index: no
/// higher index is handed out after that, while every lower one still runs.
/// Meanwhile the calling thread calls `tick()` every few milliseconds (with one
/// job it does the work itself and ticks after each index). Returns the
/// smallest index at which `work` stopped, or `count`. No more threads start
/// than there are indexes. `work` must be safe to
/// call from several threads at once.
template <class Work, class Tick>
std::size_t for_each_index(std::size_t count, unsigned jobs, Work&& work, Tick&& tick) {
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> first_stop = count;
  auto step = [&](std::size_t i, std::vector<std::uint8_t>& buffer) {
    if (work(i, buffer)) return;
    std::size_t seen = first_stop;
    while (i < seen && !first_stop.compare_exchange_weak(seen, i)) {
    }
  };
  if (jobs <= 1) {
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < count && i < first_stop; ++i) {
      step(i, buffer);
      tick();
    }
    return first_stop;
  }
  // Never more threads than indexes.
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
  std::atomic<unsigned> running = jobs;
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < jobs; ++t) {
      threads.emplace_back([&] {
        std::vector<std::uint8_t> buffer;
        for (std::size_t i = next++; i < count && i < first_stop; i = next++) step(i, buffer);
        --running;
      });
    }
    while (running != 0) {
      tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return first_stop;
}

/// The number of hardware threads, at least 1: the default for -j.
inline unsigned hardware_jobs() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace brackwater_dat::parallel
