#pragma once
/// Where a file's stored bytes lie, block by block, so that any range of them
/// reads without reading the bytes before it: the mount answers a read of a
/// piece of a large stored file this way.
///
///     auto layout = brackwater_dat::FileLayout::of(database, *entry);
///     std::vector<std::uint8_t> piece(128 << 10);
///     auto got = layout->read(database, 512 << 20, piece);  // bytes 512 MiB on
///
/// It says nothing of whether the file is sound: ask the judge
/// (`judge.hpp`) first, and read ranges only of a file it finds sound and not
/// compressed (a compressed file's bytes are its stream's, not the file's).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"

namespace brackwater_dat {

class FileLayout {
 public:
  /// The blocks that hold `entry`'s stored bytes, from their next pointers
  /// (`chain_blocks`, a read a piece of the file); 4 bytes a block. Fails as
  /// `chain_blocks` does.
  static std::expected<FileLayout, DatError> of(const DatDatabase& database,
                                                const DatFileEntry& entry);

  /// Reads the stored bytes from `offset` on into `out`, as far as the file
  /// goes: gives how many (0 at or past its end). Adjacent blocks are read
  /// together. Fails with `Io` where a read fails or the archive ends first.
  std::expected<std::size_t, DatError> read(const DatDatabase& database, std::uint64_t offset,
                                            std::span<std::uint8_t> out) const;

  /// The file's stored size.
  std::uint64_t size() const { return size_; }
  /// The bytes this layout holds.
  std::size_t held() const { return blocks_.capacity() * sizeof(std::uint32_t); }

 private:
  std::vector<std::uint32_t> blocks_;  // in chain order
  std::uint64_t room_ = 0;             // data bytes a block
  std::uint64_t block_size_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace brackwater_dat
