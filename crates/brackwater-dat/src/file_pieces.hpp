#pragma once
// Pieces of a file kept in memory, for one thread that reads about the
// order the file lies in.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

namespace brackwater_dat::detail {

/// Up to `kPieces` pieces of `kPiece` bytes, each starting at a multiple of
/// `kPiece`, the least recently used given up first: reads in file order cost
/// a read a piece, and so do reads that jump about within a few MiB (the
/// chains of an archive patched many times lie so), not a read a block. It
/// holds `kFirstPieces` while the reads go forward, and more, up to
/// `kPieces * kPiece` bytes, while they come back to pieces it gave up; each
/// piece's room is taken when it is
/// first read (an allocation below the C library's threshold for a mapping
/// of its own, which on some machines is much slower to read into). Not for
/// sharing between threads.
class FilePieces {
 public:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  static constexpr std::size_t kPieces = 32;
  /// Pieces held from the start; more only once a piece given up is asked
  /// for again (the reads jump about more widely than the pieces held).
  static constexpr std::size_t kFirstPieces = 4;
  /// Reads up to `into.size()` bytes at a file position; gives how many it
  /// read (fewer at the file's end), 0 where the read fails.
  using Read = std::function<std::size_t(std::span<std::uint8_t> into, std::uint64_t offset)>;

  explicit FilePieces(Read read) : read_(std::move(read)) {
    std::fill(std::begin(given_up_), std::end(given_up_), kNone);
  }

  /// How many pieces it holds room for now.
  std::size_t held() const { return open_; }
  /// Whether the piece that holds the byte at `offset` is held, read.
  bool holds(std::uint64_t offset) const {
    const std::uint64_t start = offset & ~std::uint64_t{kPiece - 1};
    return std::any_of(pieces_, pieces_ + open_, [&](const Piece& p) { return p.start == start; });
  }

  /// Copies the file's bytes at `offset` into `into`, reading the pieces
  /// that hold them where they are not held. False where a piece does not
  /// hold all of its part (a read failed, or the file ends first); `into` is
  /// then unspecified.
  bool copy(std::span<std::uint8_t> into, std::uint64_t offset) {
    const std::uint64_t start = offset & ~std::uint64_t{kPiece - 1};
    const std::size_t in = static_cast<std::size_t>(offset - start);
    if (in + into.size() <= kPiece && pieces_[last_].start == start) {
      if (in + into.size() > pieces_[last_].filled) return false;
      pieces_[last_].used = ++clock_;
      std::memcpy(into.data(), pieces_[last_].room.get() + in, into.size());
      return true;
    }
    return copy_across(into, offset);
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  struct Piece {
    std::uint64_t start = kNone;
    std::size_t filled = 0;  // bytes of it the file holds
    std::uint64_t used = 0;  // when it was last looked at
    std::unique_ptr<std::uint8_t[]> room;
  };
  bool copy_across(std::span<std::uint8_t> into, std::uint64_t offset);
  // The place of the piece starting at `start`, read where it is not held.
  std::size_t place_of(std::uint64_t start);

  Read read_;
  Piece pieces_[kPieces];
  std::size_t open_ = 0;  // pieces in use, from the first
  std::uint64_t given_up_[kPieces];  // the starts of the pieces given up last
  std::size_t next_given_up_ = 0;
  std::size_t last_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace brackwater_dat::detail
