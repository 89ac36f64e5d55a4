#pragma once
/// `ByteCursor`: a forward reader over a borrowed byte buffer.

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "brackwater_dat/error.hpp"

namespace brackwater_dat {

/// The little-endian unsigned 32-bit integer in `bytes[0..3]`.
constexpr std::uint32_t load_u32_le(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

/// Borrows a byte buffer (which must outlive it) and holds a position into it.
/// Each read takes bytes at the position and moves past them; a read that needs
/// more bytes than remain fails with `ReaderError::end_of_data()` and leaves the
/// position where it was.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::uint64_t position = 0)
      : bytes_(bytes), position_(position) {}

  std::uint64_t position() const { return position_; }
  void set_position(std::uint64_t position) { position_ = position; }
  std::span<const std::uint8_t> buffer() const { return bytes_; }
  /// Bytes left after the position (0 when the position is past the end).
  std::uint64_t remaining() const {
    return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  }

  /// The next `count` bytes, as a view into the buffer.
  std::expected<std::span<const std::uint8_t>, ReaderError> read_bytes(std::uint64_t count) {
    if (count > remaining()) return std::unexpected(ReaderError::end_of_data());
    const auto view =
        bytes_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(count));
    position_ += count;
    return view;
  }

  std::expected<std::uint8_t, ReaderError> read_u8() {
    if (remaining() < 1) return std::unexpected(ReaderError::end_of_data());
    return bytes_[static_cast<std::size_t>(position_++)];
  }

  /// A little-endian unsigned 32-bit integer.
  std::expected<std::uint32_t, ReaderError> read_u32_le() {
    if (remaining() < 4) return std::unexpected(ReaderError::end_of_data());
    const std::uint8_t* p = bytes_.data() + position_;
    position_ += 4;
    return load_u32_le(p);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_;
};

}  // namespace brackwater_dat
