#pragma once
/// Numbers and bytes in upper-case hexadecimal, as every message and listing
/// of the library shows them.

#include <cstdint>
#include <span>
#include <string>

namespace brackwater_dat::utils {

/// The value as exactly eight upper-case hexadecimal digits, zero-filled ("0000001F").
std::string hex8(std::uint32_t value);
/// The value in upper-case hexadecimal, zero-filled to at least `min_digits` digits.
std::string hex(std::uint64_t value, unsigned min_digits = 1);
/// Each byte as two upper-case hexadecimal digits, with no separator ("4254").
std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace brackwater_dat::utils
