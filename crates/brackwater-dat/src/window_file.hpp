#pragma once
// A file read through pieces of it kept in memory, for one thread that reads
// files in about the order they lie.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "file_pieces.hpp"
#include "positional_file.hpp"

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

  explicit WindowFile(FileIo& file);

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override;
  std::expected<std::uint64_t, int> length() override { return file_.length(); }

  /// From the first call on, a read is made through a piece only where the
  /// piece is held already, where `kWorthAPiece` reads wanted later start in
  /// it (a cached piece costs about as much to read as that many blocks), or
  /// where the reads have kept to a few pieces lately (seven in eight of the
  /// last reads fell in one of the last `kRecent` pieces touched); any other read
  /// is made alone. A walk that knows where it goes next (the directory's,
  /// from its nodes' child slots) says so: where its blocks lie at random,
  /// each costs one read of its own size, not of a piece, and where they lie
  /// near each other, a read a piece.
  void want(std::uint64_t position) {
    planned_ = true;
    ++wanted_[position / FilePieces::kPiece];
  }
  /// The wanted read at `position` is being made.
  void unwant(std::uint64_t position) {
    const auto found = wanted_.find(position / FilePieces::kPiece);
    if (found != wanted_.end() && --found->second == 0) wanted_.erase(found);
  }

  static constexpr std::uint32_t kWorthAPiece = 8;
  static constexpr std::size_t kRecent = 32;

 private:
  // Whether a read at `offset` of `size` bytes is best made alone; notes the
  // pieces it touches.
  bool alone(std::uint64_t offset, std::size_t size);

  FileIo& file_;
  FilePieces pieces_;
  bool planned_ = false;
  std::unordered_map<std::uint64_t, std::uint32_t> wanted_;  // pieces -> reads wanted there
  std::array<std::uint64_t, kRecent> recent_{};  // the pieces touched last (+1; 0: none)
  std::size_t next_recent_ = 0;
  std::uint32_t nearness_ = 0;  // of the last reads, how many fell in a recent piece, x16
  int failed_ = 0;  // the error of the last piece that did not read
  std::optional<std::uint64_t> length_;  // the file's, once asked
};

}  // namespace brackwater_dat::detail
