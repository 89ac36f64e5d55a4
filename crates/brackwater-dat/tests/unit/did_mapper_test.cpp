/*
 * Checks the decoding of a record made of an id and four maps: client ids, client names, server
 * ids and server names. Most cases encode a record with the test kit or spell out its bytes, run
 * DidMapper::read_le over a ByteCursor, then compare the maps and often the cursor's final
 * position, which shows exactly how much was consumed. The rest cut a record short or inflate a
 * count, and expect the plain end-of-data error.
 */
#include "helpers.hpp"
#include "testkit/did_mapper_writer.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::DidMapper;
using testkit::Bytes;
using testkit::CountForm;
using testkit::DidMapperRecord;
using testkit::from_hex;

namespace {

// Covers the awkward values in one record: four different lead bytes, so a swapped pair would
// show, a key with its high bits set, the largest 32-bit value and an empty name.
DidMapperRecord sample_record() {
  DidMapperRecord r;
  r.id = 0x25000007;
  r.lead_bytes = {0xFF, 0x01, 0x80, 0x00};
  r.client_ids = {{1, 10}, {2, 20}};
  // The single byte 0x80 is the euro sign in Windows-1252, so this name must come back as U+20AC
  // in UTF-8 and not as the raw byte.
  r.client_names = {{5, testkit::bytes_of("Sword")}, {6, {0x80}}};
  r.server_ids = {{0x70000000, 0xFFFFFFFF}};
  r.server_names = {{9, {}}};
  return r;
}

}  // namespace

TEST_CASE("the 12-byte minimum record decodes to four empty maps") {
  // The id takes 4 bytes, and each of the four sections a lead byte and a one-byte count of zero:
  // 4 + 4 * 2 = 12.
  const Bytes bytes = from_hex("07 00 00 25  00 00  00 00  00 00  00 00");
  ByteCursor cursor(bytes);
  const auto record = DidMapper::read_le(cursor);
  REQUIRE(record.has_value());
  CHECK(record->id == 0x25000007u);
  CHECK(record->client_id_map.empty());
  CHECK(record->client_name_map.empty());
  CHECK(record->server_id_map.empty());
  CHECK(record->server_name_map.empty());
  CHECK(cursor.position() == 12);
}

TEST_CASE("a record decodes whatever form its counts take") {
  // The maps must not depend on whether the counts are written in one, two or four bytes; only the
  // encoded length may differ.
  for (const CountForm form : {CountForm::One, CountForm::Two, CountForm::Four}) {
    DidMapperRecord r = sample_record();
    r.count_form = form;
    Bytes bytes = testkit::encode_did_mapper(r);
    const std::size_t record_size = bytes.size();
    bytes.insert(bytes.end(), {0xDE, 0xAD});  // trailing bytes are not the record's
    ByteCursor cursor(bytes);
    const auto record = DidMapper::read_le(cursor);
    REQUIRE(record.has_value());
    // Stopping at record_size shows that the two extra bytes were left for whoever reads next.
    CHECK(cursor.position() == record_size);
    CHECK(record->id == r.id);
    CHECK(record->client_id_lead_byte == 0xFF);
    CHECK(record->client_name_lead_byte == 0x01);
    CHECK(record->server_id_lead_byte == 0x80);
    CHECK(record->server_name_lead_byte == 0x00);
    CHECK(record->client_id_map ==
          std::unordered_map<std::uint32_t, std::uint32_t>{{1, 10}, {2, 20}});
    CHECK(record->client_name_map ==
          std::unordered_map<std::uint32_t, std::string>{{5, "Sword"}, {6, "\u20AC"}});
    CHECK(record->server_id_map ==
          std::unordered_map<std::uint32_t, std::uint32_t>{{0x70000000, 0xFFFFFFFF}});
    CHECK(record->server_name_map == std::unordered_map<std::uint32_t, std::string>{{9, ""}});
  }
}

TEST_CASE("a 2-byte count of 2 fills the client-id map with two pairs") {
  // After the id and the lead byte 00, the count is 80 02: the high bit of the first byte marks
  // the two-byte form and the rest gives 2. The pairs 1 to 10 and 2 to 20 follow, and the last six
  // zero bytes are three empty sections.
  const Bytes bytes = from_hex(
      "01 00 00 25  00 80 02  01 00 00 00 0A 00 00 00  02 00 00 00 14 00 00 00  00 00 00 00 00 00");
  ByteCursor cursor(bytes);
  const auto record = DidMapper::read_le(cursor);
  REQUIRE(record.has_value());
  CHECK(record->client_id_map.size() == 2);
  CHECK(record->client_id_map.at(2) == 20);
  CHECK(cursor.position() == bytes.size());
}

TEST_CASE("a repeated key keeps the last value") {
  DidMapperRecord r;
  r.client_names = {{4, testkit::bytes_of("first")}, {4, testkit::bytes_of("second")}};
  // Key 1 appears first with 1 and last with 3, with another key between them, so the result must
  // be 1 to 3 and 2 to 2.
  r.server_ids = {{1, 1}, {2, 2}, {1, 3}};
  const Bytes bytes = testkit::encode_did_mapper(r);
  ByteCursor cursor(bytes);
  const auto record = DidMapper::read_le(cursor);
  REQUIRE(record.has_value());
  CHECK(record->client_name_map == std::unordered_map<std::uint32_t, std::string>{{4, "second"}});
  CHECK(record->server_id_map == std::unordered_map<std::uint32_t, std::uint32_t>{{1, 3}, {2, 2}});
}

TEST_CASE("a record cut short anywhere fails with the end-of-data error") {
  const Bytes full = testkit::encode_did_mapper(sample_record());
  // Every proper prefix ends inside some field: the id, a lead byte, a count,
  // a key, an id value, a name's length or a name's text.
  for (std::size_t length = 0; length < full.size(); ++length) {
    INFO(length);
    // The span ends exactly at the cut, so the cursor cannot see the remaining bytes even though
    // they are still in memory.
    const std::span<const std::uint8_t> cut(full.data(), length);
    ByteCursor cursor(cut);
    const auto record = DidMapper::read_le(cursor);
    REQUIRE_FALSE(record.has_value());
    CHECK(record.error().display() == "failed to fill whole buffer");
    CHECK(record.error().frames().empty());
  }
}

TEST_CASE("a count of 2^30 - 1 over a few bytes fails without reserving for it") {
  for (const char* section : {"client id", "client name", "server name"}) {
    INFO(section);
    Bytes bytes = from_hex("01 00 00 25");
    // An empty section takes two zero bytes, so six of them skip the three sections before the
    // server names, and two skip the client ids. The oversized count then lands in the section
    // under test.
    if (std::string_view(section) == "server name") bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});
    if (std::string_view(section) == "client name") bytes.insert(bytes.end(), {0, 0});
    bytes.push_back(0);  // lead byte
    // At 8 bytes for a key and a value, space for this many pairs would come to almost 8 GiB, so
    // the decoder must not trust the count when it allocates.
    testkit::append_compressed_u32(bytes, 0x3FFFFFFF);
    // For the client ids these nine bytes hold one whole pair, 1 to 2, and a stray byte, so
    // decoding starts well and runs out of data inside the second pair.
    bytes.insert(bytes.end(), {1, 0, 0, 0, 2, 0, 0, 0, 3});
    ByteCursor cursor(bytes);
    const auto record = DidMapper::read_le(cursor);
    REQUIRE_FALSE(record.has_value());
    CHECK(record.error().display() == "failed to fill whole buffer");
  }
}
