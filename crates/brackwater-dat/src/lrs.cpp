#include <cstring>

#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::utils {

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return {data.begin(), data.end()};
  const std::uint64_t declared = load_u32_le(data.data());
  if (declared == 0) return {};
  const std::uint8_t* payload = data.data() + 4;
  const std::uint64_t payload_size = data.size() - 4;

  // Each payload byte yields at most 17/2 output bytes (a two-byte reference of
  // up to 17), so this bounds the output whatever size the stream declares.
  const std::uint64_t limit = std::min(declared, (payload_size * 17 + 1) / 2);
  if (payload_size == 0) return {};
  // The slack lets a copy move 16 bytes at once; what lands past the copy's
  // end is overwritten later or cut off at the end.
  constexpr std::uint64_t kSlack = 16;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(limit + kSlack));
  std::uint8_t* const base = out.data();

  std::uint64_t i = 0;  // read position in the payload
  std::uint64_t n = 0;  // bytes written
  unsigned mask = 0;
  unsigned flags = 0;
  for (;;) {
    if (mask == 0) {
      flags = payload[i++];
      mask = 0x80;
    }
    if ((flags & mask) != 0) {
      if (i + 1 >= payload_size) break;
      const unsigned b0 = payload[i];
      const unsigned b1 = payload[i + 1];
      const std::uint64_t offset = b0 | (b1 & 0xF0u) << 4;
      const std::uint64_t length = (b1 & 0x0Fu) + 2;
      if (offset == 0 || n == 0) break;
      i += 2;
      const std::uint64_t count = std::min(length, limit - n);
      if (offset <= n && offset >= 16) {
        // The source lies wholly before the destination; a 17th byte comes
        // from inside the 16 just written.
        std::memcpy(base + n, base + n - offset, 16);
        if (count > 16) base[n + 16] = base[n + 16 - offset];
        n += count;
      } else {
        // Overlapping its own output, or reaching back past the first byte
        // (which reads from position 0): one byte at a time, as appended.
        for (std::uint64_t k = 0; k < count; ++k, ++n) base[n] = base[n - std::min(n, offset)];
      }
      if (n >= limit) break;
    } else {
      if (i >= payload_size) break;
      base[n++] = payload[i++];
      if (n >= limit) break;
    }
    mask >>= 1;
    if (i >= payload_size) break;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace brackwater_dat::utils
