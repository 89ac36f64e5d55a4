#include "read_plan.hpp"

#include <algorithm>

namespace brackwater_dat::detail {

bool ReadPlan::through_pieces(std::uint64_t offset, std::size_t size, const FilePieces& pieces) {
  const std::uint64_t first = offset / FilePieces::kPiece;
  const std::uint64_t last = (offset + size - 1) / FilePieces::kPiece;
  // Forward from the piece read last: a sweep in file order.
  if (first >= last_piece_ && first <= last_piece_ + 2) {
    last_piece_ = last;
    return true;
  }
  // A jump: how near the jumps keep, as a running share (of 16 parts a jump,
  // decaying by a sixteenth) of those that fell in a piece jumped to lately.
  const bool near = std::find(recent_.begin(), recent_.end(), first + 1) != recent_.end();
  nearness_ = nearness_ - nearness_ / 16 + (near ? 16 : 0);
  if (!near) {
    recent_[next_recent_] = first + 1;
    next_recent_ = (next_recent_ + 1) % kRecent;
  }
  // A piece read pays where it serves about eight reads: seven in eight near.
  if (nearness_ >= 14 * 16) return true;
  for (std::uint64_t piece = first; piece <= last; ++piece) {
    if (pieces.holds(piece * FilePieces::kPiece)) return true;
    if (const auto found = wanted_.find(piece);
        found != wanted_.end() && found->second >= kWorthAPiece) {
      return true;
    }
  }
  return false;
}

}  // namespace brackwater_dat::detail
