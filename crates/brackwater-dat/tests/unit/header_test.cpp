/*
 * Checks how the 80-byte archive header at position 320 is read: its layout, the values that
 * opening tolerates, and the error for a file that ends too early. Most tests make an image, open
 * it from memory and look at database->header() or at the error. full_header and image_with supply
 * a header with known values behind 320 filler bytes, while the layout test spells its bytes out
 * by hand so that it does not lean on the test kit's encoder. The last test calls read_dat_header
 * directly to see where it leaves the file.
 */
#include "helpers.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatHeader;

namespace {

// Gives the fields distinct values, from 0x11111111 for magic up to 0x20202020 for version_minor.
// The root is then set to 0, so that opening finds no directory to walk. The four bytes of such a
// value are equal, so byte order has to be tested elsewhere.
DatHeader full_header() {
  DatHeader h;
  std::uint32_t v = 0x11111111;
  for (std::uint32_t* field :
       {&h.magic, &h.block_size, &h.file_size, &h.dataset, &h.subset, &h.free_head, &h.free_tail,
        &h.free_count, &h.root_offset, &h.new_lru, &h.old_lru, &h.use_lru, &h.master_map_id,
        &h.engine_version, &h.game_version, &h.version_minor}) {
    *field = v;
    v += 0x01010101;
  }
  h.root_offset = 0;
  h.version_string = {'v', 0, '1', 0, 0, 0, 0xFF, 7, 'x', 0, 0, 1, 2, 3, 0, 9};
  return h;
}

// The result is 320 + 80 = 400 bytes long. The filler is 0xEE rather than zero, so a header read
// from the wrong place does not pass for an empty one.
testkit::Bytes image_with(const DatHeader& header) {
  testkit::Bytes image(320, 0xEE);
  const auto head = testkit::encode_header(header);
  image.insert(image.end(), head.begin(), head.end());
  return image;
}

}  // namespace

TEST_CASE("a 400-byte file yields the full header as stored") {
  // The header's bytes written out by hand, each field's value of its own,
  // so a field read from another's place fails (the root is 0: no directory).
  testkit::Bytes image(320, 0xEE);
  const testkit::Bytes header_bytes = testkit::from_hex(
      "01 10 20 30  02 11 21 31  03 12 22 32  04 13 23 33"    // magic, block_size, file_size, dataset
      "05 14 24 34  06 15 25 35  07 16 26 36  08 17 27 37"    // subset, free_head, free_tail, free_count
      "00 00 00 00  0A 19 29 39  0B 1A 2A 3A  0C 1B 2B 3B"    // root_offset, new_lru, old_lru, use_lru
      "0D 1C 2C 3C  0E 1D 2D 3D  0F 1E 2E 3E"                 // master_map_id, engine_version, game_version
      "76 00 31 00  00 00 FF 07  78 00 00 01  02 03 00 09"    // version_string
      "10 1F 2F 3F");                                         // version_minor
  image.insert(image.end(), header_bytes.begin(), header_bytes.end());
  REQUIRE(image.size() == 400);
  const auto database = test::open_image(image);
  REQUIRE(database.has_value());
  const DatHeader& h = database->header();
  // Numbers are little-endian: the stored bytes 01 10 20 30 give 0x30201001.
  CHECK(h.magic == 0x30201001u);
  CHECK(h.block_size == 0x31211102u);
  CHECK(h.file_size == 0x32221203u);
  CHECK(h.dataset == 0x33231304u);
  CHECK(h.subset == 0x34241405u);
  CHECK(h.free_head == 0x35251506u);
  CHECK(h.free_tail == 0x36261607u);
  CHECK(h.free_count == 0x37271708u);
  CHECK(h.root_offset == 0u);
  CHECK(h.new_lru == 0x3929190Au);
  CHECK(h.old_lru == 0x3A2A1A0Bu);
  CHECK(h.use_lru == 0x3B2B1B0Cu);
  CHECK(h.master_map_id == 0x3C2C1C0Du);
  CHECK(h.engine_version == 0x3D2D1D0Eu);
  CHECK(h.game_version == 0x3E2E1E0Fu);
  CHECK(h.version_string ==
        std::array<std::uint8_t, 16>{'v', 0, '1', 0, 0, 0, 0xFF, 7, 'x', 0, 0, 1, 2, 3, 0, 9});
  CHECK(h.version_minor == 0x3F2F1F10u);
  CHECK(database->directory().empty());
  // The test kit's writer lays a header out the same way.
  CHECK(testkit::encode_header(h) == header_bytes);
}

TEST_CASE("magic reads from the bytes 42 54 00 00 at position 320") {
  testkit::Bytes image(400, 0);
  // The other bytes stay zero, including root_offset, so the image opens with no directory.
  image[320] = 0x42;
  image[321] = 0x54;
  const auto database = test::open_image(image);
  REQUIRE(database.has_value());
  CHECK(database->header().magic == 0x5442u);
}

TEST_CASE("a wrong magic, a zero file_size and any block_size still open") {
  DatHeader header = full_header();
  header.magic = 0xDEADBEEF;
  header.file_size = 0;
  header.block_size = 3;  // no data room, but the directory is empty
  const auto database = test::open_image(image_with(header));
  REQUIRE(database.has_value());
  CHECK(database->header().magic == 0xDEADBEEFu);
}

TEST_CASE("a short header fails with BinRead naming the field it stopped at") {
  struct Case {
    std::size_t file_size;
    const char* frame;
    const char* underlying;
  };
  // Fifteen four-byte fields put version_string at 320 + 60 = 380 and version_minor at 396. A file
  // of 399 bytes thus lacks one byte of version_minor, 390 cuts version_string after ten bytes,
  // and 353 leaves one byte of root_offset, which starts at 352. At 320 and below no header byte
  // exists, so the first field is named.
  const std::vector<Case> cases = {
      {399, "While parsing field 'version_minor' in DatHeader", "failed to fill whole buffer"},
      {390, "While parsing field 'version_string' in DatHeader", "not enough bytes in reader"},
      {353, "While parsing field 'root_offset' in DatHeader", "failed to fill whole buffer"},
      {320, "While parsing field 'magic' in DatHeader", "failed to fill whole buffer"},
      {100, "While parsing field 'magic' in DatHeader", "failed to fill whole buffer"},
      {0, "While parsing field 'magic' in DatHeader", "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    INFO(c.file_size);
    auto image = image_with(full_header());
    image.resize(c.file_size);
    const auto database = test::open_image(image);
    REQUIRE_FALSE(database.has_value());
    const auto* bin_read = database.error().get_if<DatError::BinRead>();
    REQUIRE(bin_read != nullptr);
    // The error carries a single frame, for the field itself, with no outer context added.
    REQUIRE(bin_read->error.frames().size() == 1);
    CHECK(bin_read->error.frames()[0].message == c.frame);
    CHECK(bin_read->error.display().starts_with(c.underlying));
    CHECK(
        database.error().display().starts_with(std::string("Binary read error: ") + c.underlying));
  }
}

TEST_CASE("a failed header read puts the file back at the header's start") {
  // The data ends ten bytes into version_string, after fifteen fields have been read, so a reader
  // that did not go back would stand past 320. The seek comes first because read_dat_header starts
  // wherever the file is positioned.
  auto file = testkit::memory_file(testkit::Bytes(390, 0));
  REQUIRE(file->seek(320).has_value());
  const auto header = brackwater_dat::read_dat_header(*file);
  REQUIRE_FALSE(header.has_value());
  CHECK(file->tell() == 320u);
}
