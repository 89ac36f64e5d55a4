#pragma once
// How the module hands an answer to its host: a block the host frees with
// `bw_free`, a 32-bit status, a 32-bit length, then that many bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define BW_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace brackwater_wasm {

inline std::uint8_t* answer(std::uint32_t status, const void* bytes, std::size_t size) {
  auto* block = static_cast<std::uint8_t*>(std::malloc(8 + size));
  if (block == nullptr) __builtin_trap();  // out of memory ends the module
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(block, &status, 4);
  std::memcpy(block + 4, &length, 4);
  if (size != 0) std::memcpy(block + 8, bytes, size);
  return block;
}

}  // namespace brackwater_wasm
