// LRS decompression, held to the byte-at-a-time reference decoder: the
// returning decoder, the in-place expansion into a buffer that held other
// bytes before, and the size-only walk.

#include <cstdlib>

#include "../crates/brackwater-dat/src/lrs.hpp"
#include "brackwater_dat/utils.hpp"
#include "testkit/lrs_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto expected = testkit::reference_decompress_lrs(input);
  if (brackwater_dat::utils::decompress_lrs(input) != expected) std::abort();
  if (brackwater_dat::utils::lrs_expanded_size(input) != expected.size()) std::abort();
  // A used buffer: larger than the input, full of other bytes, then cut to it.
  std::vector<std::uint8_t> buffer(size * 3 + 64, 0xA5);
  buffer.assign(input.begin(), input.end());
  brackwater_dat::detail::expand_lrs_in_place(buffer);
  if (buffer != expected) std::abort();
  return 0;
}
