#include <algorithm>
#include <bit>

#include "brackwater_dat/database.hpp"
#include "prefetch.hpp"

namespace brackwater_dat {

// Fibonacci hashing: ids of one type differ in their low bits, and the
// multiplication spreads them over the whole table.
std::size_t Directory::home_of(std::uint32_t id) const {
  return shift_ >= 32 ? 0 : static_cast<std::size_t>((id * 0x9E3779B1u) >> shift_);
}

const DatFileEntry* Directory::find(std::uint32_t id) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = home_of(id);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index_plus_one == 0) return nullptr;
    if (slot.id == id) return &entries_[slot.index_plus_one - 1];
  }
}

Directory::Directory(std::vector<DatFileEntry> entries) : entries_(std::move(entries)) {
  build_index();
}

// Indexes `entries_` in order; where an id repeats, the later entry replaces
// the earlier one in place and its own copy is dropped.
void Directory::build_index() {
  std::size_t capacity = 64;
  while (capacity * 3 < entries_.size() * 4) capacity *= 2;  // at most three quarters full
  slots_.assign(capacity, Slot{0, 0});
  shift_ = 32 - static_cast<unsigned>(std::countr_zero(capacity));
  const std::size_t mask = capacity - 1;
  constexpr std::size_t kAhead = 16;
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kAhead < entries_.size())
      detail::prefetch_for_write(&slots_[home_of(entries_[i + kAhead].id)]);
    const std::uint32_t id = entries_[i].id;
    std::size_t at = home_of(id);
    while (slots_[at].index_plus_one != 0 && slots_[at].id != id) at = (at + 1) & mask;
    if (slots_[at].index_plus_one == 0) {
      slots_[at] = {id, static_cast<std::uint32_t>(i + 1)};
    } else {
      entries_[slots_[at].index_plus_one - 1] = entries_[i];
      repeated.push_back(i);
    }
  }
  if (repeated.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0, r = 0; i < entries_.size(); ++i) {
    if (r < repeated.size() && repeated[r] == i) {
      ++r;
      continue;
    }
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
  build_index();
}

}  // namespace brackwater_dat
