/*
 * Routes a read through the kept pieces or directly to the file; the lambda given to the pieces
 * passes a read error back through `failed_`.
 */
#include "window_file.hpp"

namespace brackwater_dat::detail {

WindowFile::WindowFile(FileIo& file, bool planned)
    : file_(file), pieces_([this](std::span<std::uint8_t> into, std::uint64_t offset) {
        const auto got = file_.pread(into, offset);
        if (!got) failed_ = got.error();
        return got ? *got : 0;
      }),
      planned_(planned) {}

std::expected<std::size_t, int> WindowFile::pread(std::span<std::uint8_t> into,
                                                  std::uint64_t offset) {
  // A failed length query leaves this empty, so the next read asks again.
  if (!length_) {
    const auto length = file_.length();
    if (length) length_ = *length;
  }
  if (into.size() <= kServed && length_ && offset + into.size() <= *length_ &&
      (!planned_ || plan_.through_pieces(offset, into.size(), pieces_))) {
    // Reset so that a short copy falls through to the direct read instead of reporting an earlier
    // failure.
    failed_ = 0;
    if (pieces_.copy(into, offset)) return into.size();
    if (failed_ != 0) return std::unexpected(failed_);
  }
  return file_.pread(into, offset);
}

}  // namespace brackwater_dat::detail
