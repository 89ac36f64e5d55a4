#pragma once
/// Free functions: finding the portal archive, LRS decompression, packed integers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/hex.hpp"
#include "brackwater_dat/utf8.hpp"

namespace brackwater_dat::utils {

/// Where the portal archive is: the value of `BRACKWATER_PORTAL_DAT` when it is
/// valid UTF-8 and names an existing entry (symbolic links followed), else the
/// default candidate `<library source dir>/../../dats/portal.dat` (unresolved)
/// when that exists, else nothing. Never opens anything, never reports an error.
std::optional<std::filesystem::path> get_portal_dat_path();

/// The default candidate: the library's source directory, fixed at build time,
/// joined with "../../" and "dats/portal.dat", unresolved.
std::filesystem::path default_portal_dat_path();

/// Expands an LRS stream: a 4-byte little-endian declared size followed by
/// flag-byte groups of literals and 12-bit-offset back-references. Never fails:
/// an input shorter than 4 bytes comes back unchanged, and an irregular stream
/// ends decoding with the bytes produced so far (at most the declared size).
std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data);

/// The size an LRS stream declares in its first 4 bytes, without decoding it;
/// nothing when the stream is shorter than 4 bytes.
std::optional<std::uint32_t> lrs_declared_size(std::span<const std::uint8_t> data);

/// How many bytes `decompress_lrs(data)` gives, found by walking the stream's
/// structure without writing any output: as fast as reading the stream.
std::uint64_t lrs_expanded_size(std::span<const std::uint8_t> data);

/// Reads a compressed u32 (1, 2 or 4 bytes; the 4-byte form keeps its low 16
/// bits little-endian after the high part). Fails with `ReaderError::end_of_data()`
/// when the bytes run out; on success the cursor stands after the field.
std::expected<std::uint32_t, ReaderError> read_compressed_u32(ByteCursor& cursor);

}  // namespace brackwater_dat::utils
