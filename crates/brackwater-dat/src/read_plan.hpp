#pragma once
// Which reads are worth a piece of the file: the pieces a reader keeps
// (`FilePieces`) pay where they serve many reads, and cost a read of 64 KiB
// each where a chain's blocks lie at random.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "file_pieces.hpp"

namespace brackwater_dat::detail {

/// A read is made through a piece only where the piece is held already,
/// where `kWorthAPiece` reads wanted later start in it (a cached piece costs
/// about as much to read as that many blocks), where it goes on forward from
/// the piece read last (a sweep in file order), or where the jumps have kept
/// near lately (seven in eight of the last ones fell in one of the last
/// `kRecent` pieces touched); any other read is best made alone, of its own
/// size. One plan serves one reader.
class ReadPlan {
 public:
  static constexpr std::uint32_t kWorthAPiece = 8;
  static constexpr std::size_t kRecent = 32;

  /// Whether a read at `offset` of `size` bytes is worth its pieces, given
  /// what `pieces` holds; notes the read.
  bool through_pieces(std::uint64_t offset, std::size_t size, const FilePieces& pieces);

  /// A read at `position` is wanted later (a walk that knows where it goes
  /// next, the directory's from its nodes' child slots, says so).
  void want(std::uint64_t position) { ++wanted_[position / FilePieces::kPiece]; }
  /// The wanted read at `position` is being made.
  void unwant(std::uint64_t position) {
    const auto found = wanted_.find(position / FilePieces::kPiece);
    if (found != wanted_.end() && --found->second == 0) wanted_.erase(found);
  }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> wanted_;  // pieces -> reads wanted there
  std::array<std::uint64_t, kRecent> recent_{};  // the pieces jumped to last (+1; 0: none)
  std::size_t next_recent_ = 0;
  std::uint32_t nearness_ = 0;  // of the last jumps, how many fell in a recent piece, x16
  std::uint64_t last_piece_ = 0;  // the piece read through last
};

}  // namespace brackwater_dat::detail
