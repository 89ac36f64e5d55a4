#pragma once
// A file read through pieces of it kept in memory, for one thread that reads
// files in about the order they lie.

#include <cstdint>

#include "file_pieces.hpp"
#include "positional_file.hpp"

namespace brackwater_dat::detail {

/// Serves each read of up to `kServed` bytes from the pieces of the file it
/// keeps (`FilePieces`), and sends every longer read (a last block's spill
/// of many MiB), and every read the pieces cannot serve (a failed read, the
/// file's end), straight to `file`, which reports the failure. Not for
/// sharing between threads.
class WindowFile final : public PositionalFile {
 public:
  static constexpr std::size_t kServed = 4 * FilePieces::kPiece;

  explicit WindowFile(FileIo& file);

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override;
  std::expected<std::uint64_t, int> length() override { return file_.length(); }

 private:
  FileIo& file_;
  FilePieces pieces_;
};

}  // namespace brackwater_dat::detail
