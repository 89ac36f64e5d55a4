/*
 * Writes numbers and byte runs as uppercase hexadecimal text.
 */
#include "brackwater_dat/hex.hpp"

namespace brackwater_dat::utils {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}  // namespace

std::string hex(std::uint64_t value, unsigned min_digits) {
  char digits[16];
  std::size_t count = 0;
  // Digits fill the buffer from its end, and the loop runs once even for 0. `hex(0x1A, 4)` finds
  // two digits and puts two zeros before them: "001A". Longer values are not cut.
  do {
    digits[15 - count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out(min_digits > count ? min_digits - count : 0, '0');
  out.append(digits + 16 - count, count);
  return out;
}

std::string hex8(std::uint32_t value) {
  return hex(value, 8);
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace brackwater_dat::utils
