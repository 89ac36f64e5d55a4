// Writes the archive whose DID mapper records each get one verdict on every
// face (the tool, the Python package, the archive browser's API):
//   25000001  sound
//   25000002  a stream that declares one byte more than it yields: refused by
//             a strict read, and decoded exactly from what a lenient read gives
//   25000003  a record followed by bytes it does not use
//   25000004  a record that carries another id than its own
//   0A000001  a compressed entry of 0 stored bytes: too short for its size
//
//   make_verdict_archive OUTPUT.dat

#include <cstdio>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.dat\n", argv[0]);
    return 2;
  }
  auto record = [](std::uint32_t id) {
    testkit::DidMapperRecord r;
    r.id = id;
    r.client_ids = {{1, 0x10}, {2, 0x20}};
    r.client_names = {{0xA, testkit::bytes_of("Ten")}};
    return testkit::encode_did_mapper(r);
  };
  auto short_stream = testkit::compress_lrs(record(0x25000002));
  ++short_stream[0];  // the declared size, little-endian: one byte more than the stream yields
  auto padded = record(0x25000003);
  padded.insert(padded.end(), {0, 0, 0, 0});
  testkit::ArchiveWriter writer(1024);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x0A000001, {}, 1),
      writer.add_file(0x25000001, record(0x25000001)),
      writer.add_file(0x25000002, short_stream, 1),
      writer.add_file(0x25000003, padded),
      writer.add_file(0x25000004, record(0x25000044)),
  };
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[1]);
  return 0;
}
