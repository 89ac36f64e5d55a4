#pragma once
// An array of directory entries that grows at its end, by `realloc`, so that a
// large array grows without being copied where the allocator can remap it.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat::detail {

class GrowingEntries {
 public:
  GrowingEntries() = default;
  GrowingEntries(const GrowingEntries&) = delete;
  GrowingEntries& operator=(const GrowingEntries&) = delete;
  ~GrowingEntries() { Directory::EntryArrayRelease{}(data_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  DatFileEntry* data() { return data_; }
  const DatFileEntry& back() const { return data_[size_ - 1]; }
  DatFileEntry& operator[](std::size_t index) { return data_[index]; }

  void push_back(const DatFileEntry& entry) {
    if (size_ == capacity_) grow();
    data_[size_++] = entry;
  }
  /// Appends `count` entries copied from `bytes`, which hold them as they lie
  /// in memory.
  void append_bytes(const std::uint8_t* bytes, std::size_t count) {
    reserve_more(count);
    std::memcpy(static_cast<void*>(data_ + size_), bytes, count * sizeof(DatFileEntry));
    size_ += count;
  }
  /// Keeps the first `count` entries (no more than there are).
  void truncate(std::size_t count) { size_ = std::min(size_, count); }
  /// Room for `count` entries in all; throws `std::bad_alloc` when the system
  /// has none.
  void reserve(std::size_t count);

  /// The array, which this object no longer owns.
  Directory::EntryArray release() &&;

 private:
  void grow() { reserve(capacity_ < 1024 ? 1024 : capacity_ * 2); }
  void reserve_more(std::size_t count) {
    if (capacity_ - size_ >= count) return;
    reserve(std::max(size_ + count, capacity_ < 1024 ? 1024 : capacity_ * 2));
  }

  DatFileEntry* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace brackwater_dat::detail
