/*
 * Decodes an unsigned integer stored in one, two or four bytes, the first byte's top two bits
 * choosing the length.
 */
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::utils {

std::expected<std::uint32_t, ReaderError> read_compressed_u32(ByteCursor& cursor) {
  const auto b0 = cursor.read_u8();
  if (!b0) return std::unexpected(b0.error());
  if (*b0 < 0x80) return *b0;
  const auto b1 = cursor.read_u8();
  if (!b1) return std::unexpected(b1.error());
  const std::uint32_t high = *b0 & 0x3Fu;
  // The 2-byte form is big-endian, 14 bits: 0x81 0x02 gives 0x102.
  if ((*b0 & 0x40) == 0) return high << 8 | *b1;
  // The 4-byte form: bits 24-29 and 16-23 first, then bits 0-15 little-endian.
  const auto low = cursor.read_bytes(2);
  if (!low) return std::unexpected(low.error());
  // Bytes 0xC1 0x02 0x03 0x04 give 0x01020403.
  return high << 24 | std::uint32_t{*b1} << 16 | std::uint32_t{(*low)[1]} << 8 | (*low)[0];
}

}  // namespace brackwater_dat::utils
