// Writes the archive whose DID mapper records each get one verdict on every
// face (the tool, the Python package, the archive browser's API):
//   25000001  sound
//   25000002  a stream that declares one byte more than it yields: refused by
//             a strict read, and decoded exactly from what a lenient read gives
//   25000003  a record followed by bytes it does not use
//   25000004  a record that carries another id than its own
//   25000005  a record cut short: its parser stops early
//   0A000001  a compressed entry of 0 stored bytes: too short for its size
//   0A000002  a chain whose first block points back at itself
//   0A000003  a chain whose next block lies past the end of the file
//   0A000004  a stream that holds more than it declares: sound, since a
//             stream ends where its declared size is reached
//   0A000005  two blocks, the second of which 0A000006's chain runs into:
//   0A000006  each reads, but one of them holds the other's bytes
//   25000007  a padded record of two blocks, whose chain runs on into the
//   25000006  second block of a sound record that lies after it: both at the
//             blocks level, 25000007 ahead of its record's own damage
//
// Each kind of damage once: the bytes level (0A000001-3, 25000002), where a
// strict read fails, the record level (25000003-5), where the bytes read but
// the record does not decode exactly, and the blocks level (0A000005-6,
// 25000006-7), where two chains claim one block.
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
  auto cut_short = record(0x25000005);
  cut_short.erase(cut_short.end() - 3, cut_short.end());
  auto long_stream = testkit::compress_lrs(testkit::bytes_of(std::string(300, 'x')));
  --long_stream[0];  // declares one byte fewer than the stream yields
  testkit::ArchiveWriter writer(1024);
  const testkit::Bytes two_blocks(1500, 0x41);
  const auto revisits = writer.add_file(0x0A000002, two_blocks);
  const auto past_end = writer.add_file(0x0A000003, two_blocks);
  testkit::Bytes self(4);
  for (int i = 0; i < 4; ++i) self[i] = static_cast<std::uint8_t>(revisits.offset >> (8 * i));
  writer.write_raw(revisits.offset, self);
  writer.write_raw(past_end.offset, testkit::from_hex("00 00 00 7F"));
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  const auto owner = writer.add_file(0x0A000005, two_blocks);
  auto sharer = owner;
  sharer.id = 0x0A000006;
  sharer.offset = writer.reserve_block();
  const std::uint32_t second = owner.offset + writer.block_size();
  writer.write_raw(sharer.offset, testkit::Bytes{static_cast<std::uint8_t>(second),
                                                 static_cast<std::uint8_t>(second >> 8),
                                                 static_cast<std::uint8_t>(second >> 16),
                                                 static_cast<std::uint8_t>(second >> 24)});
  // Two records over two blocks each, the second chain turned into the
  // first's second block.
  auto long_record = [](std::uint32_t id) {
    testkit::DidMapperRecord r;
    r.id = id;
    for (std::uint32_t k = 1; k <= 200; ++k) r.client_ids.push_back({k, 0x100 + k});
    return testkit::encode_did_mapper(r);
  };
  auto padded_long = long_record(0x25000007);
  padded_long.insert(padded_long.end(), {0, 0, 0, 0});
  const auto record_sharer = writer.add_file(0x25000007, padded_long);
  const auto record_owner = writer.add_file(0x25000006, long_record(0x25000006));
  const std::uint32_t record_second = record_owner.offset + writer.block_size();
  writer.write_raw(record_sharer.offset,
                   testkit::Bytes{static_cast<std::uint8_t>(record_second),
                                  static_cast<std::uint8_t>(record_second >> 8),
                                  static_cast<std::uint8_t>(record_second >> 16),
                                  static_cast<std::uint8_t>(record_second >> 24)});
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Shuffled);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x0A000001, {}, 1),
      revisits,
      past_end,
      writer.add_file(0x0A000004, long_stream, 1),
      owner,
      sharer,
      writer.add_file(0x25000001, record(0x25000001)),
      writer.add_file(0x25000002, short_stream, 1),
      writer.add_file(0x25000003, padded),
      writer.add_file(0x25000004, record(0x25000044)),
      writer.add_file(0x25000005, cut_short),
      record_owner,
      record_sharer,
  };
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[1]);
  return 0;
}
