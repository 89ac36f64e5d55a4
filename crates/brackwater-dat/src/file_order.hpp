#pragma once
// The order entries' files begin in the archive file: ascending offset, then
// id. Reading in that order lets a sweep read a stretch at a time.

#include <cstdint>
#include <span>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat::detail {

/// The places of `chosen` (ascending ids) in file order.
std::vector<std::uint32_t> file_order(std::span<const DatFileEntry* const> chosen);

}  // namespace brackwater_dat::detail
