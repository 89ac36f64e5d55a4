/*
 * Expands an LRS stream item by item until the declared size is reached, and returns what it has
 * so far if the payload ends early or an offset is 0.
 */
#include "testkit/lrs_reference.hpp"

#include <algorithm>

namespace testkit {

Bytes reference_decompress_lrs(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return Bytes(data.begin(), data.end());
  const std::uint64_t size = data[0] | data[1] << 8 | data[2] << 16 | std::uint64_t{data[3]} << 24;
  Bytes out;
  if (size == 0) return out;
  const auto payload = data.subspan(4);
  if (payload.empty()) return out;
  std::size_t i = 0;
  unsigned mask = 0;
  unsigned flags = 0;
  for (;;) {
    if (mask == 0) {
      flags = payload[i++];
      mask = 0x80;
    }
    if (flags & mask) {
      if (i + 1 >= payload.size()) break;
      const unsigned b0 = payload[i];
      const unsigned b1 = payload[i + 1];
      // The bytes 2C 13 give offset 300 and length 5.
      const std::size_t offset = b0 | (b1 & 0xF0) << 4;
      const unsigned length = (b1 & 0x0F) + 2;
      if (offset == 0) break;
      i += 2;
      bool stop = false;
      for (unsigned k = 0; k < length; ++k) {
        if (out.size() >= size) break;
        if (out.empty()) {
          stop = true;
          break;
        }
        // Copying singly lets a reference repeat bytes it has just written. An offset reaching
        // before the start of the output is clamped to the first byte.
        out.push_back(out[out.size() - std::min(out.size(), offset)]);
      }
      if (stop || out.size() >= size) break;
    } else {
      if (i >= payload.size()) break;
      out.push_back(payload[i++]);
      if (out.size() >= size) break;
    }
    mask >>= 1;
    if (i >= payload.size()) break;
  }
  return out;
}

}  // namespace testkit
