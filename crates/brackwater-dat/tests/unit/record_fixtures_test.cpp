// Each record written out byte by byte, independent of the testkit writer, so
// that a swapped field or a wrong offset in the library's layouts fails here.

#include "helpers.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::DatDatabase;
using brackwater_dat::DatFileEntry;
using brackwater_dat::DatHeader;
using brackwater_dat::DidMapper;
using testkit::Bytes;
using testkit::from_hex;

namespace {

// Places hex bytes at file positions of a zero-filled image.
Bytes image_of(std::size_t size, std::initializer_list<std::pair<std::size_t, const char*>> parts) {
  Bytes image(size, 0);
  for (const auto& [at, hex] : parts) {
    const Bytes bytes = from_hex(hex);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

// magic, block_size 1024, file_size, dataset, subset, free_head, free_tail,
// free_count, root_offset 0x400, new_lru, old_lru, use_lru, master_map_id,
// engine_version, game_version, version_string "v1.0" + 12 bytes, version_minor.
constexpr const char* kHeaderHex =
    "42 54 00 00  00 04 00 00  00 30 00 00  01 00 00 00"
    "02 00 00 00  00 1C 00 00  00 20 00 00  03 00 00 00"
    "00 04 00 00  04 00 00 00  05 00 00 00  06 00 00 00"
    "07 00 00 00  08 00 00 00  09 00 00 00"
    "76 31 2E 30  00 FF 00 01  02 03 04 05  06 07 08 09"
    "0A 00 00 00";

}  // namespace

TEST_CASE("the header's seventeen fields at bytes 320 to 399") {
  // root_offset names an all-zero node: a leaf with no entries.
  const auto database = test::open_image(image_of(0x400 + 4 + 1716, {{320, kHeaderHex}}));
  REQUIRE(database.has_value());
  const DatHeader& h = database->header();
  CHECK(h.magic == 0x5442u);
  CHECK(h.block_size == 1024u);
  CHECK(h.file_size == 0x3000u);
  CHECK(h.dataset == 1u);
  CHECK(h.subset == 2u);
  CHECK(h.free_head == 0x1C00u);
  CHECK(h.free_tail == 0x2000u);
  CHECK(h.free_count == 3u);
  CHECK(h.root_offset == 0x400u);
  CHECK(h.new_lru == 4u);
  CHECK(h.old_lru == 5u);
  CHECK(h.use_lru == 6u);
  CHECK(h.master_map_id == 7u);
  CHECK(h.engine_version == 8u);
  CHECK(h.game_version == 9u);
  CHECK(h.version_string ==
        std::array<std::uint8_t, 16>{'v', '1', '.', '0', 0, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  CHECK(h.version_minor == 10u);
}

TEST_CASE("a directory node with two entries and one branch") {
  // The root node spans blocks 0x400 (next 0x800) and 0x800: node byte k lies
  // at 0x404 + k below 1020, at 0x804 + (k - 1020) after. Its branch slot 0
  // names a leaf at 0xC00 holding one entry.
  const auto database =
      test::open_image(image_of(0x1400, {
                                            {320, kHeaderHex},
                                            {0x400, "00 08 00 00"},  // next block
                                            {0x404, "00 0C 00 00"},  // branch slot 0
                                            {0x4FC, "02 00 00 00"},  // entry count, node byte 248
                                            {0x500,
                                             "01 00 00 00  01 00 00 06  00 10 00 00  05 00 00 00"
                                             "01 00 00 5F  07 00 00 00"},  // entry 0, node byte 252
                                            {0x518,
                                             "00 00 02 00  02 00 00 0A  00 14 00 00  20 00 00 00"
                                             "02 00 00 5F  09 00 00 00"},  // entry 1, node byte 276
                                            {0xC00, "00 00 00 00"},        // the leaf: one block
                                            {0xC04 + 248, "01 00 00 00"},
                                            {0xC04 + 252,
                                             "00 00 00 00  03 00 00 25  00 18 00 00  0C 00 00 00"
                                             "00 00 00 00  00 00 00 00"},
                                        }));
  REQUIRE(database.has_value());
  const auto& directory = database->directory();
  REQUIRE(directory.size() == 3);
  const DatFileEntry* first = directory.find(0x06000001);
  const DatFileEntry* second = directory.find(0x0A000002);
  const DatFileEntry* child = directory.find(0x25000003);
  REQUIRE(first != nullptr);
  REQUIRE(second != nullptr);
  REQUIRE(child != nullptr);
  CHECK(*first == DatFileEntry{1, 0x06000001, 0x1000, 5, 0x5F000001, 7});
  CHECK(*second == DatFileEntry{0x20000, 0x0A000002, 0x1400, 0x20, 0x5F000002, 9});
  CHECK(*child == DatFileEntry{0, 0x25000003, 0x1800, 12, 0, 0});
}

TEST_CASE("a DID mapper record with one entry a table and a two-byte length") {
  Bytes record = from_hex(
      "03 00 00 25"                    // id
      "11 01 0A 00 00 00 14 00 00 00"  // client ids: lead, count 1, 10 -> 20
      "22 01 0B 00 00 00 80 80");      // client names: lead, count 1, key 11, length 128
  record.insert(record.end(), 128, 'a');
  const Bytes rest = from_hex(
      "33 01 0C 00 00 00 1E 00 00 00"    // server ids: 12 -> 30
      "44 01 0D 00 00 00 03 41 42 43");  // server names: 13 -> "ABC"
  record.insert(record.end(), rest.begin(), rest.end());

  ByteCursor cursor(record);
  const auto decoded = DidMapper::read_le(cursor);
  REQUIRE(decoded.has_value());
  CHECK(cursor.position() == 170);
  CHECK(decoded->id == 0x25000003u);
  CHECK(decoded->client_id_lead_byte == 0x11);
  CHECK(decoded->client_id_map == std::unordered_map<std::uint32_t, std::uint32_t>{{10, 20}});
  CHECK(decoded->client_name_lead_byte == 0x22);
  CHECK(decoded->client_name_map ==
        std::unordered_map<std::uint32_t, std::string>{{11, std::string(128, 'a')}});
  CHECK(decoded->server_id_lead_byte == 0x33);
  CHECK(decoded->server_id_map == std::unordered_map<std::uint32_t, std::uint32_t>{{12, 30}});
  CHECK(decoded->server_name_lead_byte == 0x44);
  CHECK(decoded->server_name_map == std::unordered_map<std::uint32_t, std::string>{{13, "ABC"}});
}
