#pragma once
// LRS expansion inside one buffer, for reads into a caller's buffer.

#include <cstdint>
#include <vector>

namespace brackwater_dat::detail {

/// Expands the LRS stream that `buffer` holds into `buffer` itself, with the
/// results of `utils::decompress_lrs`. The stream moves to the buffer's tail
/// and the output grows in front of it, so a buffer reused across calls
/// allocates only when a file needs more room than any before it.
void expand_lrs_in_place(std::vector<std::uint8_t>& buffer);

}  // namespace brackwater_dat::detail
