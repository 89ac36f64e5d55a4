#include "file_pieces.hpp"

#include <algorithm>

namespace brackwater_dat::detail {

bool FilePieces::copy_across(std::span<std::uint8_t> into, std::uint64_t offset) {
  while (!into.empty()) {
    const std::uint64_t start = offset & ~std::uint64_t{kPiece - 1};
    const std::size_t in = static_cast<std::size_t>(offset - start);
    const std::size_t part = std::min(into.size(), kPiece - in);
    const std::size_t place = place_of(start);
    if (in + part > pieces_[place].filled) return false;
    std::memcpy(into.data(), pieces_[place].room.get() + in, part);
    into = into.subspan(part);
    offset += part;
  }
  return true;
}

std::size_t FilePieces::place_of(std::uint64_t start) {
  ++clock_;
  std::size_t oldest = 0;
  for (std::size_t p = 0; p < kPieces; ++p) {
    if (pieces_[p].start == start) {
      pieces_[p].used = clock_;
      return last_ = p;
    }
    if (pieces_[p].used < pieces_[oldest].used) oldest = p;
  }
  Piece& piece = pieces_[oldest];
  if (!piece.room) piece.room = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  // A read that fails leaves the piece holding nothing, to be read again
  // when next asked for.
  const std::size_t got = read_({piece.room.get(), kPiece}, start);
  piece.start = got == 0 ? kNone : start;
  piece.filled = got;
  piece.used = got == 0 ? 0 : clock_;
  return last_ = oldest;
}

}  // namespace brackwater_dat::detail
