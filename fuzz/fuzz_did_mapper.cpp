// DID mapper records decoded from arbitrary bytes.

#include "brackwater_dat/file_type/did_mapper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brackwater_dat::ByteCursor cursor(std::span<const std::uint8_t>(data, size));
  const auto record = brackwater_dat::DidMapper::read_le(cursor);
  if (record && cursor.position() > size) __builtin_trap();
  // Running out of input is the one failure accepted here, so an error with any other display text
  // stops the run.
  if (!record && record.error().display() != "failed to fill whole buffer") __builtin_trap();
  return 0;
}
