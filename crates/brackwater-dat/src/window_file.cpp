#include "window_file.hpp"

#include <algorithm>

namespace brackwater_dat::detail {

WindowFile::WindowFile(FileIo& file)
    : file_(file), pieces_([this](std::span<std::uint8_t> into, std::uint64_t offset) {
        const auto got = file_.pread(into, offset);
        if (!got) failed_ = got.error();
        return got ? *got : 0;
      }) {}

bool WindowFile::alone(std::uint64_t offset, std::size_t size) {
  if (!planned_) return false;
  const std::uint64_t first = offset / FilePieces::kPiece;
  const std::uint64_t last = (offset + size - 1) / FilePieces::kPiece;
  // How near the reads keep: a running share (of 16 parts a read, decaying
  // by a sixteenth) of reads that fell in one of the pieces touched last.
  const bool near = std::find(recent_.begin(), recent_.end(), first + 1) != recent_.end();
  nearness_ = nearness_ - nearness_ / 16 + (near ? 16 : 0);
  if (!near) {
    recent_[next_recent_] = first + 1;
    next_recent_ = (next_recent_ + 1) % kRecent;
  }
  // A piece read pays where it serves about eight reads: seven in eight near.
  if (nearness_ >= 14 * 16) return false;
  for (std::uint64_t piece = first; piece <= last; ++piece) {
    if (pieces_.holds(piece * FilePieces::kPiece)) return false;
    if (const auto found = wanted_.find(piece);
        found != wanted_.end() && found->second >= kWorthAPiece) {
      return false;
    }
  }
  return true;
}

std::expected<std::size_t, int> WindowFile::pread(std::span<std::uint8_t> into,
                                                  std::uint64_t offset) {
  if (!length_) {
    const auto length = file_.length();
    if (length) length_ = *length;
  }
  if (into.size() <= kServed && length_ && offset + into.size() <= *length_ &&
      !alone(offset, into.size())) {
    failed_ = 0;
    if (pieces_.copy(into, offset)) return into.size();
    if (failed_ != 0) return std::unexpected(failed_);
  }
  return file_.pread(into, offset);
}

}  // namespace brackwater_dat::detail
