// Writes the archive the archive browser's tests read: a stored file, a
// compressed one, a damaged one, and two DID mapper records, one of whose names
// is markup that must show as text, the other 600 ids long. And, when asked,
// a hostile one: 2,000 entries whose chains are one 4 MiB chain, which must
// cost the server what the file's size allows, not 2,000 times it.
//
//   make_serve_archive OUTPUT.dat [SHARED_CHAIN.dat]

#include <cstdint>
#include <cstdio>
#include <vector>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

void write_shared_chain(const char* path) {
  testkit::ArchiveWriter writer(1024);
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  testkit::Bytes bytes(std::size_t{4} << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 >> 7);
  const brackwater_dat::DatFileEntry first = writer.add_file(0x06000000, bytes);
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (std::uint32_t k = 0; k < 2000; ++k) {
    brackwater_dat::DatFileEntry entry = first;
    entry.id = 0x06000000 + k;
    entries.push_back(entry);
  }
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.dat [SHARED_CHAIN.dat]\n", argv[0]);
    return 2;
  }
  testkit::ArchiveWriter writer(1024);
  testkit::DidMapperRecord names;
  names.id = 0x25000001;
  names.lead_bytes = {7, 8, 9, 10};
  names.client_ids = {{1, 0x10}, {2, 0x20}};
  names.client_names = {{0xA, testkit::bytes_of("Ten")},
                        {0xB, testkit::bytes_of("<img src=x onerror=\"window.pwned=1\">")}};
  names.server_names = {{0xC, {0x80}}};
  testkit::DidMapperRecord small;
  small.id = 0x25000002;
  // 600 ids for the page's paging: keys whose hex digits are all decimal sort
  // among the others by value, never first.
  small.server_ids = {{5, 6}};
  for (std::uint32_t k = 0; k < 594; ++k) small.client_ids.push_back({0x00000100 + k, k});
  for (std::uint32_t k = 0xA; k <= 0xF; ++k) small.client_ids.push_back({0x21000000 + k, k});
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x06000001, testkit::bytes_of("hello")),
      writer.add_file(0x0A000001, testkit::compress_lrs(testkit::bytes_of(std::string(3000, 'q'))),
                      1),
      writer.add_file(0x0A000002, testkit::from_hex("64 00 00 00 00 61 62 63 64 65 66 67 68"), 1),
      writer.add_file(0x25000001, testkit::encode_did_mapper(names)),
      writer.add_file(0x25000002, testkit::encode_did_mapper(small)),
  };
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[1]);
  if (argc == 3) write_shared_chain(argv[2]);
  return 0;
}
