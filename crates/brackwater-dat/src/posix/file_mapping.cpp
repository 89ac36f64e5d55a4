/*
 * Trades an open file for one backed by its mapped bytes, where possible.
 */
#include "file_mapping.hpp"

#include <cstdint>

#include "../mapped_file.hpp"

namespace brackwater_dat::detail {

std::unique_ptr<FileIo> map_or_keep(std::unique_ptr<FileIo> file, int fd, std::uint64_t length,
                                    MapFunction map) {
  // mmap rejects a zero length; one past SIZE_MAX would be truncated by the cast.
  if (length == 0 || length > SIZE_MAX) return file;
  void* bytes = map(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  // `file` is not yet moved from, so it still reads.
  if (bytes == MAP_FAILED) return file;
  return mapped_file(std::move(file), static_cast<const std::uint8_t*>(bytes), length,
                     [](const std::uint8_t* mapped, std::uint64_t size) {
                       ::munmap(const_cast<std::uint8_t*>(mapped), static_cast<std::size_t>(size));
                     });
}

}  // namespace brackwater_dat::detail
