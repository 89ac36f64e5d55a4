// Compressed u32 values and byte pstrings read in turn; every decoded text must
// be well-formed UTF-8.

#include "../crates/brackwater-dat/src/text.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwater_dat;
  if (size == 0) return 0;
  // The first byte chooses the reader for each step, lowest bit first, and repeats every eight
  // steps: 0x55 gives a value, then a string, in turn.
  const std::uint8_t pattern = data[0];
  ByteCursor cursor(std::span<const std::uint8_t>(data + 1, size - 1));
  for (unsigned step = 0;; ++step) {
    const std::uint64_t before = cursor.position();
    if (pattern >> (step % 8) & 1) {
      const auto value = utils::read_compressed_u32(cursor);
      if (!value) break;
      if (*value > 0x3FFFFFFF) __builtin_trap();
    } else {
      const auto text = read_pstring_byte(cursor);
      if (!text) break;
      if (!text::is_valid_utf8(*text)) __builtin_trap();
    }
    // A successful read must consume at least one byte; that is what ends this loop on a finite
    // input.
    if (cursor.position() <= before) __builtin_trap();
  }
  return 0;
}
