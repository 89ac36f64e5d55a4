#pragma once
// A file read through pieces of it kept in memory, for one thread that reads
// files in about the order they lie.

#include <cstdint>
#include <optional>

#include "file_pieces.hpp"
#include "positional_file.hpp"
#include "read_plan.hpp"

namespace brackwater_dat::detail {

/// Serves each read of up to `kServed` bytes that lies inside the file from
/// the pieces of the file it keeps (`FilePieces`), and sends every longer
/// read (a last block's spill of many MiB), every read past the file's end
/// and every read a short piece cannot serve straight to `file`. A piece
/// whose read fails gives that failure, so that a read retried after EINTR
/// costs one read of `file` a try, never two. Not for sharing between
/// threads.
class WindowFile final : public PositionalFile {
 public:
  static constexpr std::size_t kServed = 4 * FilePieces::kPiece;

  /// `planned`: reads whose piece is not worth reading (`ReadPlan`) are
  /// made alone, so that where a chain's blocks lie at random each costs a
  /// read of its own size, not of a piece.
  explicit WindowFile(FileIo& file, bool planned = false);

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override;
  std::expected<std::uint64_t, int> length() override { return file_.length(); }

  /// From the first call on, reads are planned; a read at `position` is
  /// wanted later (`ReadPlan::want`).
  void want(std::uint64_t position) {
    planned_ = true;
    plan_.want(position);
  }
  /// The wanted read at `position` is being made.
  void unwant(std::uint64_t position) { plan_.unwant(position); }

 private:
  FileIo& file_;
  FilePieces pieces_;
  bool planned_ = false;
  ReadPlan plan_;
  int failed_ = 0;  // the error of the last piece that did not read
  std::optional<std::uint64_t> length_;  // the file's, once asked
};

}  // namespace brackwater_dat::detail
