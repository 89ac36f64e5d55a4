// Writes a large archive for the archive browser's page benchmark: N entries
// of 16 to 200 bytes in 256-byte blocks, a third of them LRS-compressed, over
// ten types, and a few DID mapper records.
//
//   make_serve_bench_archive N OUTPUT.dat [CHANGED]
//
// With CHANGED, every 100th file's content differs (1% of the entries): the
// second archive of the diff benchmark.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s N OUTPUT.dat [CHANGED]\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  testkit::ArchiveWriter writer(256);
  std::vector<brackwater_dat::DatFileEntry> entries;
  entries.reserve(count);
  std::mt19937 random(7);
  static const std::uint8_t kPrefixes[] = {0x01, 0x02, 0x03, 0x04, 0x05,
                                           0x06, 0x08, 0x0A, 0x0D, 0x0E};
  for (std::size_t i = 0; i + 8 < count; ++i) {
    testkit::Bytes content(16 + random() % 185);
    for (auto& byte : content) byte = static_cast<std::uint8_t>("abcdefgh"[random() % 8]);
    if (argc == 4 && i % 100 == 0) content.back() = 'z';
    const std::uint32_t id =
        (std::uint32_t{kPrefixes[i % 10]} << 24) | static_cast<std::uint32_t>(i / 10);
    entries.push_back(i % 3 == 0 ? writer.add_file(id, testkit::compress_lrs(content), 1)
                                 : writer.add_file(id, content));
  }
  for (std::uint32_t r = 0; r < 8 && entries.size() < count; ++r) {
    testkit::DidMapperRecord record;
    record.id = 0x25000000 + r;
    for (std::uint32_t k = 0; k < 2000; ++k) record.client_ids.push_back({k, k * 7});
    entries.push_back(writer.add_file(record.id, testkit::encode_did_mapper(record)));
  }
  // A B-tree keeps its ids in ascending order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[2]);
  return 0;
}
