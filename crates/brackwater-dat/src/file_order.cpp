#include "file_order.hpp"

#include <algorithm>

#include "sort_keys.hpp"

namespace brackwater_dat::detail {

std::vector<std::uint32_t> file_order(std::span<const DatFileEntry* const> chosen) {
  std::vector<std::uint32_t> order(chosen.size());
  const bool in_order = std::is_sorted(
      chosen.begin(), chosen.end(),
      [](const DatFileEntry* a, const DatFileEntry* b) { return a->offset < b->offset; });
  if (in_order) {
    // Ascending ids are in file order already: archives written in id order.
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    return order;
  }
  // The keys (offset, place), sorted by offset: the places, made in
  // ascending id order, break ties by id.
  std::vector<std::uint64_t> keys(chosen.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    keys[i] = std::uint64_t{chosen[i]->offset} << 32 | i;
  }
  sort_by_high_half(keys);
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = static_cast<std::uint32_t>(keys[k]);
  return order;
}

}  // namespace brackwater_dat::detail
