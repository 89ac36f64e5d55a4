#include "brackwater_dat/database.hpp"
#include "record_reader.hpp"

namespace brackwater_dat {

std::expected<DatHeader, ReaderError> read_dat_header(FileIo& file) {
  detail::FileSource source(file);
  const auto start = file.tell();
  auto header = detail::read_record(source, dat_header_layout);
  if (!header && start) header.error().with_context({.position = *start});
  return header;
}

}  // namespace brackwater_dat
