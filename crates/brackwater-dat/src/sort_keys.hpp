#pragma once
// Sorting keys of two 32-bit halves by their high half alone.

#include <cstdint>
#include <vector>

namespace brackwater_dat::detail {

/// Sorts `keys` by their high 32 bits, keeping the order of keys whose high
/// halves tie (a stable sort): a low half that counts up as the keys were
/// made breaks the ties in that order. A byte at a time, lowest first: the
/// scattered writes of a pass go to 256 places, and no order of the keys
/// makes it slower (a comparison sort of 100,000 such keys took twice as
/// long, 2.9 against 1.4 ms, and one with a comparator of three fields fell
/// back to a heap sort on a B-tree's pre-order of ids).
void sort_by_high_half(std::vector<std::uint64_t>& keys);

}  // namespace brackwater_dat::detail
