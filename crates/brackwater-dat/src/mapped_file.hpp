#pragma once
// A read-only mapping of an open file, read through the same interface as the
// file itself: each positional read copies out of the mapping.

#include <cstdint>
#include <memory>

#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat::detail {

/// Gives back the `length` mapped bytes at `bytes`.
using Unmap = void (*)(const std::uint8_t* bytes, std::uint64_t length);

/// A file read out of the mapping of its `length` bytes at `bytes`. It keeps
/// `file` open beside the mapping, and calls `unmap` when it goes.
std::unique_ptr<FileIo> mapped_file(std::unique_ptr<FileIo> file, const std::uint8_t* bytes,
                                    std::uint64_t length, Unmap unmap);

}  // namespace brackwater_dat::detail
