// LRS decompression, held to the byte-at-a-time reference decoder.

#include <cstdlib>

#include "brackwater_dat/utils.hpp"
#include "testkit/lrs_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto fast = brackwater_dat::utils::decompress_lrs(input);
  if (fast != testkit::reference_decompress_lrs(input)) std::abort();
  return 0;
}
