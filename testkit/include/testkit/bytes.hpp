#pragma once
// Small byte-building helpers for tests, fuzz seeds and tools.

#include <cstdint>
#include <string_view>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

inline void append_u32_le(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_u32_le(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
}

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

/// Parses "42 54 00 00" (spaces optional) into bytes.
Bytes from_hex(std::string_view hex);

}  // namespace testkit
