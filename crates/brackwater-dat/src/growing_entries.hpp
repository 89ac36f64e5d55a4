#pragma once
// An array of directory entries that grows at its end, by `realloc`, so that a
// large array grows without being copied where the allocator can remap it.

#include <cstddef>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat::detail {

class GrowingEntries {
 public:
  GrowingEntries() = default;
  GrowingEntries(const GrowingEntries&) = delete;
  GrowingEntries& operator=(const GrowingEntries&) = delete;
  ~GrowingEntries() { EntryArrayRelease{}(data_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  DatFileEntry* data() { return data_; }
  const DatFileEntry& back() const { return data_[size_ - 1]; }
  DatFileEntry& operator[](std::size_t index) { return data_[index]; }

  void push_back(const DatFileEntry& entry) {
    if (size_ == capacity_) grow();
    data_[size_++] = entry;
  }
  /// Room for `count` entries in all; throws `std::bad_alloc` when the system
  /// has none.
  void reserve(std::size_t count);

  /// The array, which this object no longer owns.
  EntryArray release() &&;

 private:
  void grow() { reserve(capacity_ < 1024 ? 1024 : capacity_ * 2); }

  DatFileEntry* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace brackwater_dat::detail
