/*
 * Resizes and refills the window between files, judging by how much of the last one was used, and
 * serves a read from memory only when it lies wholly inside.
 */
#include "window_file.hpp"

#include <algorithm>
#include <cstring>

namespace brackwater_dat::detail {

void WindowFile::start_file(std::uint64_t offset) {
  if (offset >= start_ && offset < start_ + filled_) return;
  if (filled_ != 0) {
    // For a full 64 KiB window, 32 KiB served or one near miss makes the next 128 KiB; under 16
    // KiB without a near miss makes it 32 KiB; anything between keeps the length.
    if (served_ >= filled_ / 2 || near_misses_ != 0) {
      length_ = std::min(length_ * 2, kMost);
    } else if (served_ < filled_ / 4) {
      length_ = std::max(length_ / 2, kLeast);
    }
  }
  window_.resize(length_);
  filled_ = 0;
  served_ = 0;
  near_misses_ = 0;
  // A failed read leaves the window empty: the file's own reads meet the
  // failure and report it.
  if (const auto got = file_.pread(window_, offset)) {
    start_ = offset;
    filled_ = *got;
  }
}

std::expected<std::size_t, int> WindowFile::pread(std::span<std::uint8_t> into,
                                                  std::uint64_t offset) {
  if (offset < start_ || offset + into.size() > start_ + filled_) {
    if (offset >= start_ && offset - start_ < kMost) ++near_misses_;
    return file_.pread(into, offset);
  }
  std::memcpy(into.data(), window_.data() + (offset - start_), into.size());
  served_ += into.size();
  return into.size();
}

}  // namespace brackwater_dat::detail
