// Archives of a few kilobytes that claim enormous sizes. Under the asan preset
// these run with a 64 MiB cap on any single allocation (see CMakeLists.txt),
// so a reservation sized by what the file claims fails the run.

#include "helpers.hpp"
#include "testkit/did_mapper_writer.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::DatError;
using brackwater_dat::DidMapper;
using testkit::Bytes;

TEST_CASE("claims of gigabytes end without allocating them", "[resources]") {
  testkit::ArchiveWriter writer(1024);
  Bytes huge_lrs;
  testkit::append_u32_le(huge_lrs, 0xFFFFFFFF);  // declares 4 GiB - 1 of output
  huge_lrs.insert(huge_lrs.end(), {0x40, 'a', 0x01, 0x0F});

  Bytes huge_table = testkit::from_hex("01 00 00 25 00");
  testkit::append_compressed_u32(huge_table, 0x3FFFFFFF);
  huge_table.resize(huge_table.size() + 64, 0x11);

  std::vector<brackwater_dat::DatFileEntry> entries = {
      test::entry(0x06000001, writer.add_chain(Bytes(100, 1)), 0xFFFFFFFF),  // a 4 GiB file
      writer.add_file(0x06000002, huge_lrs, 1),
      writer.add_file(0x25000001, huge_table),
  };
  writer.header.root_offset = writer.add_tree(entries);
  const auto database = test::open_image(writer.finish());
  REQUIRE(database.has_value());

  const auto file = database->get_file(0x06000001);
  REQUIRE_FALSE(file.has_value());
  CHECK(file.error().display() == "IO error: failed to fill whole buffer");

  const auto expanded = database->get_file(0x06000002);
  REQUIRE(expanded.has_value());
  CHECK(expanded->size() == 18);

  const auto table = database->get_file(0x25000001);
  REQUIRE(table.has_value());
  ByteCursor cursor(*table);
  const auto record = DidMapper::read_le(cursor);
  REQUIRE_FALSE(record.has_value());
  CHECK(record.error().display() == "failed to fill whole buffer");
}

TEST_CASE("a stream stretched over the whole file and stopping at once stays small",
          "[resources]") {
  // The stored size reaches to the end of a 16 MiB file through a last block
  // (next pointer 0); the stream claims 4 GiB and ends at its first item.
  // Reserving by the stored size alone would ask for 8.5 x 16 MiB.
  testkit::ArchiveWriter writer(1024);
  const std::uint32_t first = writer.reserve_block();
  Bytes stream;
  testkit::append_u32_le(stream, 0);  // next pointer: the last block
  testkit::append_u32_le(stream, 0xFFFFFFFF);
  stream.insert(stream.end(), {0x40, 'a', 0x00, 0x00});  // a literal, then a zero offset
  writer.write_raw(first, stream);
  constexpr std::uint32_t kFileSize = 16 << 20;
  writer.write_raw(kFileSize - 1, Bytes{0});
  const std::uint32_t stored = kFileSize - first - 4;
  writer.header.root_offset =
      writer.add_tree(std::vector{test::entry(0x06000001, first, stored, 1)});
  const auto database = test::open_image(writer.finish());
  REQUIRE(database.has_value());

  const auto lenient = database->get_file(0x06000001);
  REQUIRE(lenient.has_value());
  CHECK(*lenient == Bytes{'a'});
  const auto strict = database->get_file_exact(0x06000001);
  REQUIRE_FALSE(strict.has_value());
  CHECK(strict.error().context().detail == "declared 4294967295 bytes, produced 1");
}
