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
  for (std::size_t p = 0; p < open_; ++p) {
    if (pieces_[p].start == start) {
      pieces_[p].used = clock_;
      return last_ = p;
    }
    if (pieces_[p].used < pieces_[oldest].used) oldest = p;
  }
  // A piece given up lately and asked for again: the reads cover more than
  // the pieces held, so one more is held (up to kPieces). Reads in file
  // order never ask again, and keep to the first few.
  const bool again = std::find(std::begin(given_up_), std::end(given_up_), start) != std::end(given_up_);
  std::size_t place = oldest;
  if (open_ < kFirstPieces || (again && open_ < kPieces)) {
    place = open_++;
  } else if (pieces_[place].start != kNone) {
    given_up_[next_given_up_] = pieces_[place].start;
    next_given_up_ = (next_given_up_ + 1) % kPieces;
  }
  Piece& piece = pieces_[place];
  if (!piece.room) piece.room = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  // A read that fails leaves the piece holding nothing, to be read again
  // when next asked for.
  const std::size_t got = read_({piece.room.get(), kPiece}, start);
  piece.start = got == 0 ? kNone : start;
  piece.filled = got;
  piece.used = got == 0 ? 0 : clock_;
  return last_ = place;
}

}  // namespace brackwater_dat::detail
