#pragma once
// Mapping a file that an open descriptor names, with mmap.

#include <sys/mman.h>

#include <cstdint>
#include <memory>

#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat::detail {

/// How a mapping is made; tests pass one that fails.
using MapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);

/// Maps the `length` bytes of `file` (which names the open descriptor `fd`)
/// read-only for the life of the result. When the mapping cannot be made (an
/// empty file, a special file, no address space left), returns `file` itself,
/// which then reads with `pread`.
std::unique_ptr<FileIo> map_or_keep(std::unique_ptr<FileIo> file, int fd, std::uint64_t length,
                                    MapFunction map = &::mmap);

}  // namespace brackwater_dat::detail
