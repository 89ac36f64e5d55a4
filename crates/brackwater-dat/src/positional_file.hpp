#pragma once
// A file whose sequential side (used while an archive is opened) is made of
// its positional reads and a position of its own.

#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat::detail {

class PositionalFile : public FileIo {
 public:
  std::expected<std::size_t, int> read(std::span<std::uint8_t> into) final {
    const auto got = pread(into, position_);
    if (got) position_ += *got;
    return got;
  }
  std::expected<void, int> seek(std::uint64_t position) final {
    position_ = position;
    return {};
  }
  std::expected<std::uint64_t, int> tell() final { return position_; }

 private:
  std::uint64_t position_ = 0;
};

}  // namespace brackwater_dat::detail
