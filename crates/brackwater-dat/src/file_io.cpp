/*
 * Turns positioned reads that may come back short into one that fills its whole buffer or fails,
 * and words why a path of some kinds cannot be read as a file.
 */
#include "brackwater_dat/file_io.hpp"

#include "retry.hpp"

namespace brackwater_dat {

std::expected<void, IoError> read_exact_at(FileIo& file, std::span<std::uint8_t> into,
                                           std::uint64_t offset) {
  // Errors report the position the caller asked for, not the one a later partial read had reached.
  const std::uint64_t start = offset;
  while (!into.empty()) {
    const auto got = detail::retry_on_eintr([&] { return file.pread(into, offset); });
    if (!got)
      return std::unexpected(IoError::from_os(got.error()).with_context({.position = start}));
    if (*got == 0)
      return std::unexpected(IoError::unexpected_eof().with_context({.position = start}));
    // Both move on together: 100 bytes wanted at 40 with 30 got leaves 70 wanted at 70.
    into = into.subspan(*got);
    offset += *got;
  }
  return {};
}

std::optional<std::string_view> not_a_file(FileKind kind) {
  switch (kind) {
    case FileKind::Directory:
      return "is a directory";
    case FileKind::NamedPipe:
      return "is a named pipe, not a file";
    case FileKind::Socket:
      return "is a socket, not a file";
    case FileKind::Regular:
    case FileKind::Other:
    case FileKind::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace brackwater_dat
