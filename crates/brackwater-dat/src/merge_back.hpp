#pragma once
// Merging a few sorted elements into many, in place.

#include <cstddef>
#include <span>

namespace brackwater_dat::detail {

/// Merges `extra` (sorted, usually few, and not within `data`) into the
/// sorted first `kept` elements of `data`, which has room for
/// `kept + extra.size()`. From the back: the kept elements move up over the
/// free room, never over one not yet moved, and no buffer is needed. Stable:
/// of equal elements, the kept ones come first.
template <class T, class Less>
void merge_from_back(T* data, std::size_t kept, std::span<const T> extra, Less less) {
  std::size_t from = kept;
  std::size_t to = kept + extra.size();
  for (std::size_t k = extra.size(); k != 0;) {
    if (from != 0 && less(extra[k - 1], data[from - 1])) {
      data[--to] = data[--from];
    } else {
      data[--to] = extra[--k];
    }
  }
}

}  // namespace brackwater_dat::detail
