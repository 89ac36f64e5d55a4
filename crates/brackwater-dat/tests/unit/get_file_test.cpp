/*
 * Looks files up by id in small archives built in memory and checks the bytes or the error that
 * comes back. archive_of turns a list of Stored records into an open database, which the tests
 * then query by id. Plain and compressed files, a missing id and an unreachable chain are covered
 * first. The last two tests pass larger data through the encoder, one going on into DidMapper, the
 * other expanding two files into the same buffer.
 */
#include "helpers.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"
#include "testkit/lrs_reference.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using brackwater_dat::DidMapper;
using testkit::Bytes;

namespace {

// Lies far beyond the end of the small images built here, so a chain that starts at it has nothing
// to read.
constexpr std::uint32_t kNowhere = 0x7FFFFF00;

struct Stored {
  std::uint32_t id;
  Bytes bytes;
  std::uint32_t flags;
};

// Entries in extra go into the directory as given, with no bytes written for them, so a test can
// list a file whose data is absent. The root offset is put in the header before finish() makes the
// image.
DatDatabase archive_of(const std::vector<Stored>& files, std::vector<DatFileEntry> extra = {}) {
  testkit::ArchiveWriter writer(1024);
  std::vector<DatFileEntry> entries = std::move(extra);
  for (const Stored& f : files) entries.push_back(writer.add_file(f.id, f.bytes, f.flags));
  writer.header.root_offset = writer.add_tree(entries);
  auto database = test::open_image(writer.finish());
  REQUIRE(database.has_value());
  return std::move(*database);
}

}  // namespace

TEST_CASE("get_file returns stored bytes, or expands them when bit 0 is set") {
  const Bytes text = testkit::bytes_of(std::string(3000, 'x') + "tail");
  const Bytes random = test::random_bytes(5000, 3);
  // Bit 0 decides: flags of 0x00020000 leave the bytes as stored. With the bit set, an input under
  // four bytes is too short to hold a declared size and comes back unchanged, and the last file
  // yields its eight literals although it declares 100.
  const DatDatabase database = archive_of({
      {0x06000001, random, 0},
      {0x06000002, testkit::compress_lrs(text), 1},
      {0x06000003, {}, 0},
      {0x06000004, {}, 1},
      {0x06000005, {0xAB}, 1},
      {0x06000006, {0x01, 0x02, 0x03}, 1},
      {0x06000007, random, 0x00020000},
      {0x06000008, test::lrs_stream(100, "00 61 62 63 64 65 66 67 68"), 1},
  });
  struct Case {
    std::uint32_t id;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {0x06000001, random}, {0x06000002, text},
      {0x06000003, {}},     {0x06000004, {}},
      {0x06000005, {0xAB}}, {0x06000006, {0x01, 0x02, 0x03}},
      {0x06000007, random}, {0x06000008, testkit::bytes_of("abcdefgh")},
  };
  for (const Case& c : cases) {
    INFO(brackwater_dat::utils::hex8(c.id));
    const auto data = database.get_file(c.id);
    REQUIRE(data.has_value());
    CHECK(*data == c.expected);
  }
}

TEST_CASE("an id the directory lacks is NotFound") {
  // A directory with no entries and one that holds another id must fail in the same way.
  const DatDatabase empty = archive_of({});
  const DatDatabase one = archive_of({{0x01000001, {1}, 0}});
  for (const DatDatabase* database : {&empty, &one}) {
    const auto data = database->get_file(0x0000001F);
    REQUIRE_FALSE(data.has_value());
    const auto* not_found = data.error().get_if<DatError::NotFound>();
    REQUIRE(not_found != nullptr);
    CHECK(not_found->id == 0x1Fu);
    CHECK(data.error().display() == "File ID 0000001F not found in provider");
  }
}

TEST_CASE("a chain past the end of the file fails and the handle serves the next file") {
  const DatDatabase database =
      archive_of({{0x01000001, {1, 2, 3}, 0}}, {test::entry(0x01000002, kNowhere, 10)});
  // archive_of has already opened the database, so the bad offset does not matter until this file
  // is asked for.
  const auto broken = database.get_file(0x01000002);
  REQUIRE_FALSE(broken.has_value());
  CHECK(broken.error().display() == "IO error: failed to fill whole buffer");
  const auto good = database.get_file(0x01000001);
  REQUIRE(good.has_value());
  CHECK(*good == Bytes{1, 2, 3});
}

TEST_CASE("round trip: encoder, archive, get_file, DidMapper::read_le") {
  testkit::DidMapperRecord r;
  r.id = 0x25000010;
  for (std::uint32_t k = 0; k < 500; ++k) {
    r.client_ids.push_back({k, k * 3});
    r.client_names.push_back({k, testkit::bytes_of("Name" + std::to_string(k))});
  }
  const Bytes record = testkit::encode_did_mapper(r);
  const DatDatabase database = archive_of({{r.id, testkit::compress_lrs(record), 1}});
  const auto bytes = database.get_file(r.id);
  REQUIRE(bytes.has_value());
  CHECK(*bytes == record);
  ByteCursor cursor(*bytes);
  const auto decoded = DidMapper::read_le(cursor);
  REQUIRE(decoded.has_value());
  CHECK(decoded->id == r.id);
  CHECK(decoded->client_id_map.size() == 500);
  CHECK(decoded->client_name_map.at(499) == "Name499");
  // The decoder must stop exactly at the end of the record, with no byte left over.
  CHECK(cursor.position() == bytes->size());
}

TEST_CASE("expansions past 2 MiB through a reused buffer match the reference decoder") {
  // Past the first megabyte the output buffer grows while the stream moves up
  // behind it; a buffer used before holds stale bytes where the output lands.
  Bytes mixed = test::random_bytes(700'000, 11);
  const Bytes text = testkit::bytes_of(std::string(1'600'000, 'a'));
  mixed.insert(mixed.end(), text.begin(), text.end());
  const Bytes more = test::random_bytes(300'000, 12);
  mixed.insert(mixed.end(), more.begin(), more.end());
  const Bytes stream = testkit::compress_lrs(mixed);
  const DatDatabase database = archive_of({
      {0x06000001, testkit::compress_lrs(test::random_bytes(3'000'000, 13)), 1},
      {0x06000002, stream, 1},
  });
  // The first file leaves 3,000,000 bytes here. The second expands to 700,000 + 1,600,000 +
  // 300,000 = 2,600,000, so the buffer must also end up shorter than it was.
  std::vector<std::uint8_t> buffer;
  REQUIRE(database.get_file_exact(0x06000001, buffer).has_value());
  REQUIRE(database.get_file_exact(0x06000002, buffer).has_value());
  CHECK(buffer.size() > (2u << 20));
  CHECK(buffer == testkit::reference_decompress_lrs(stream));
  CHECK(buffer == mixed);
}
