// Writes two versions of an archive that differ in one of each way diff
// tells apart:
//   06000001  the same in both
//   06000002  removed            06000003  added
//   0A000001  content changed    0A000002  timestamp changed, same bytes
//   0A000003  stored compressed in the new one, same bytes
//   25000001  a DID mapper record with one key added, one removed and one
//             changed in each of its four tables
//   0A000004  damaged in the old one (its stream declares more than it yields)
//   0A000005  damaged in the new one
//
//   make_diff_archives OLD.dat NEW.dat

#include <cstdio>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

using testkit::bytes_of;

testkit::Bytes short_stream(const std::string& text) {
  auto stream = testkit::compress_lrs(bytes_of(text));
  ++stream[0];  // declares one byte more than it yields
  return stream;
}

testkit::Bytes record(bool newer) {
  testkit::DidMapperRecord r;
  r.id = 0x25000001;
  r.client_ids = {{1, 0x10}, {2, newer ? 0x21u : 0x20u}, {newer ? 4u : 3u, 0x30}};
  r.client_names = {{1, bytes_of("one")},
                    {2, bytes_of(newer ? "TWO" : "two")},
                    {newer ? 5u : 3u, bytes_of("three")}};
  r.server_ids = {{7, newer ? 0x71u : 0x70u}, {newer ? 9u : 8u, 0x80}};
  r.server_names = {{newer ? 11u : 10u, bytes_of("ten")}, {12, bytes_of(newer ? "b" : "a")}};
  return testkit::encode_did_mapper(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OLD.dat NEW.dat\n", argv[0]);
    return 2;
  }
  for (const bool newer : {false, true}) {
    testkit::ArchiveWriter writer(1024);
    std::vector<brackwater_dat::DatFileEntry> entries;
    entries.push_back(writer.add_file(0x06000001, bytes_of("same")));
    entries.push_back(newer ? writer.add_file(0x06000003, bytes_of("added"))
                            : writer.add_file(0x06000002, bytes_of("removed")));
    entries.push_back(writer.add_file(0x0A000001, bytes_of(newer ? "hello, world" : "hello")));
    auto stamped = writer.add_file(0x0A000002, bytes_of("stamped"));
    stamped.timestamp = newer ? 200 : 100;
    entries.push_back(stamped);
    const std::string text(300, 'z');
    entries.push_back(newer ? writer.add_file(0x0A000003, testkit::compress_lrs(bytes_of(text)), 1)
                            : writer.add_file(0x0A000003, bytes_of(text)));
    entries.push_back(writer.add_file(0x25000001, record(newer)));
    entries.push_back(newer ? writer.add_file(0x0A000004, bytes_of("mended"))
                            : writer.add_file(0x0A000004, short_stream("mended"), 1));
    entries.push_back(newer ? writer.add_file(0x0A000005, short_stream("broken"), 1)
                            : writer.add_file(0x0A000005, bytes_of("broken")));
    writer.header.root_offset = writer.add_tree(entries);
    writer.write_to(argv[newer ? 2 : 1]);
  }
  return 0;
}
