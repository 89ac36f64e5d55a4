#pragma once
/// Work on several threads that share one open archive: the one fan-out of
/// the whole-archive pass, diff and the tool.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "brackwater_dat/threads.hpp"

namespace brackwater_dat {

/// Runs `work(t, stop)` for every `t` below `jobs`, each on a thread of its
/// own, or on the calling thread when `jobs` is 1. Meanwhile the calling
/// thread calls `tick` (when given) about every 100 ms until all have
/// returned; with one job the work is to tick itself.
///
/// An exception thrown by `work` (or by `tick`) requests `stop` of every
/// other worker, which is to return soon after it sees it; once all have
/// returned, the first exception thrown is rethrown on the calling thread.
void fan_out(std::size_t jobs, const std::function<void(std::size_t, StopToken)>& work,
             const std::function<void()>& tick = {});

/// The CPUs this process may use, at least 1: its affinity mask's (`taskset`,
/// a container's cpuset), within its control group's CPU quota; the
/// hardware's threads where neither can be read.
unsigned hardware_jobs();

/// The threads worth starting for work over an archive of `bytes` bytes
/// that holds `entries` entries: one per hardware thread, but no more than
/// one for each 8 MiB of it and each 16,384 of its entries together (at
/// least 1), since a thread beyond that costs more to start and to give
/// memory to than its share of the reading and judging saves. The default
/// for -j.
unsigned jobs_for_work(std::uint64_t bytes, std::uint64_t entries);

}  // namespace brackwater_dat
