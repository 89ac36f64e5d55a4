// Any bytes, compressed by testkit's encoder, expand to themselves: through
// the returning decoder, the size-only walk and the judge's exact read of a
// one-file archive that stores them compressed.

#include <cstdlib>

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/archive_writer.hpp"
#include "testkit/lrs_encoder.hpp"
#include "testkit/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testkit::Bytes original(data, data + size);
  const testkit::Bytes stream = testkit::compress_lrs(original);
  if (brackwater_dat::utils::decompress_lrs(stream) != original) std::abort();
  if (brackwater_dat::utils::lrs_expanded_size(stream) != original.size()) std::abort();

  testkit::ArchiveWriter writer(1024);
  const auto entry = writer.add_file(0x06000001, stream, 1);
  writer.header.root_offset = writer.add_tree(std::vector{entry});
  const auto database = brackwater_dat::DatDatabase::open(testkit::memory_file(writer.finish()));
  if (!database) std::abort();
  const auto read = database->get_file_exact(0x06000001);
  if (!read || *read != original) std::abort();
  return 0;
}
