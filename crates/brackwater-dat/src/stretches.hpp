#pragma once
// How the whole-archive work splits the entries, taken in file order, among
// its threads: one stretch of consecutive entries each.

#include <algorithm>
#include <cstddef>
#include <utility>

namespace brackwater_dat::detail {

// Threads for `count` entries: as many as asked, at most one an entry.
inline std::size_t jobs_for(unsigned asked, std::size_t count) {
  return std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(count, 1));
}

// The first and last-plus-one place of stretch `t` of `jobs` among `count`.
inline std::pair<std::size_t, std::size_t> stretch_of(std::size_t t, std::size_t jobs, std::size_t count) {
  return {count * t / jobs, count * (t + 1) / jobs};
}

}  // namespace brackwater_dat::detail
