/*
 * Reads the archive header from the file's current position and decodes its version text. The
 * position is taken before the read moves it, so a failure can report where the header began. Text
 * without a zero byte uses the whole field.
 */
#include <algorithm>
#include "brackwater_dat/database.hpp"

#include "record_reader.hpp"
#include "text.hpp"

namespace brackwater_dat {

std::expected<DatHeader, ReaderError> read_dat_header(FileIo& file) {
  detail::FileSource source(file);
  const auto start = file.tell();
  auto header = detail::read_record(source, dat_header_layout);
  if (!header && start) header.error().with_context({.position = *start});
  return header;
}

std::string version_text(const DatHeader& header) {
  const auto& bytes = header.version_string;
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return text::decode_whatwg({bytes.begin(), end});
}

}  // namespace brackwater_dat
