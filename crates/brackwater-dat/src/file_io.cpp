/*
 * Fills a whole span from positional reads, advancing past short ones and retrying interrupted
 * ones. An empty span succeeds without a read; errors carry the offset the caller asked for, not
 * where reading stopped.
 */
#include "brackwater_dat/file_io.hpp"

#include "retry.hpp"

namespace brackwater_dat {

std::expected<void, IoError> read_exact_at(FileIo& file, std::span<std::uint8_t> into,
                                           std::uint64_t offset) {
  const std::uint64_t start = offset;
  while (!into.empty()) {
    const auto got = detail::retry_on_eintr([&] { return file.pread(into, offset); });
    if (!got)
      return std::unexpected(IoError::from_os(got.error()).with_context({.position = start}));
    if (*got == 0)
      return std::unexpected(IoError::unexpected_eof().with_context({.position = start}));
    into = into.subspan(*got);
    offset += *got;
  }
  return {};
}

}  // namespace brackwater_dat
