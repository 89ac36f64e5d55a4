/*
 * A radix sort with one stable counting pass for each byte of the high half, the two buffers
 * trading places after each pass that moves keys.
 */
#include "sort_keys.hpp"

#include <array>
#include <utility>

namespace brackwater_dat::detail {

void sort_by_high_half(std::vector<std::uint64_t>& keys) {
  if (keys.empty()) return;
  std::vector<std::uint64_t> spare(keys.size());
  constexpr unsigned kDigit = 8;
  for (unsigned shift = 32; shift < 64; shift += kDigit) {
    std::array<std::size_t, std::size_t{1} << kDigit> starts{};
    const auto digit = [shift](std::uint64_t key) {
      return static_cast<std::size_t>(key >> shift) & ((std::size_t{1} << kDigit) - 1);
    };
    for (const std::uint64_t key : keys) ++starts[digit(key)];
    if (starts[digit(keys[0])] == keys.size()) continue;  // one digit for all: in order
    std::size_t start = 0;
    // Turns counts into first places: 3, 0, 2 become 0, 3, 3.
    for (std::size_t& count : starts) start += std::exchange(count, start);
    // Reading the keys in order keeps ties in order, which later passes rely on.
    for (const std::uint64_t key : keys) spare[starts[digit(key)]++] = key;
    keys.swap(spare);
  }
}

}  // namespace brackwater_dat::detail
