/*
 * A table-driven record reader is run over sources in memory and over a file double that can be
 * told to fail. The layout names the fields in reading order; the reader notes where the record
 * starts, reads field by field and, on failure, names the field and seeks back to that start. The
 * tests cover a full read, a short one at different fields, and failures of the position query and
 * of the seek back. The last test covers the byte cursor beneath.
 */
#include "../../src/record_reader.hpp"
#include "helpers.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::IoErrorKind;
using namespace brackwater_dat;
using namespace brackwater_dat::detail;

namespace {

// The record takes 4 + 3 + 4 = 11 bytes in the data, with second starting at byte 7. A compiler
// normally pads the struct after tag, so it cannot simply be copied from the bytes.
struct Pair {
  std::uint32_t first = 0;
  std::array<std::uint8_t, 3> tag{};
  std::uint32_t second = 0;
};

constexpr auto kPairLayout = record_layout<Pair>(
    "Pair", field("first", &Pair::first), field("tag", &Pair::tag), field("second", &Pair::second));

}  // namespace

TEST_CASE("the record reader reads fields in order, little-endian") {
  const auto bytes = testkit::from_hex("FF 01 02 03 04 05 06 07 08 09 0A 0B");
  // Starting at 1 skips the FF byte and shows that reading begins at the cursor: 1 + 11 gives the
  // final position of 12.
  ByteCursor cursor(bytes, 1);
  CursorSource source(cursor);
  const auto pair = read_record(source, kPairLayout);
  REQUIRE(pair.has_value());
  CHECK(pair->first == 0x04030201u);
  CHECK(pair->tag == std::array<std::uint8_t, 3>{5, 6, 7});
  CHECK(pair->second == 0x0B0A0908u);
  CHECK(cursor.position() == 12);
}

TEST_CASE("a failed field names itself and the source goes back to the record's start") {
  struct Case {
    std::size_t length;
    const char* field;
    const char* underlying;
  };
  // The length is what remains for the record. With 5 bytes, first takes 4 and leaves 1 of the 3
  // that tag needs; with 10, the first two fields take 7 and leave 3 of 4 for second. A short byte
  // array has its own wording.
  const std::vector<Case> cases = {
      {0, "first", "failed to fill whole buffer"},
      {3, "first", "failed to fill whole buffer"},
      {5, "tag", "not enough bytes in reader"},
      {10, "second", "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    INFO(c.length);
    // The two extra bytes in front make the record start at 2, so going back to the record's start
    // differs from going back to 0.
    const auto bytes = test::random_bytes(c.length + 2, c.length);
    ByteCursor cursor(bytes, 2);
    CursorSource source(cursor);
    const auto pair = read_record(source, kPairLayout);
    REQUIRE_FALSE(pair.has_value());
    const auto& frames = pair.error().frames();
    REQUIRE(frames.size() == 1);
    CHECK(frames[0].message == std::string("While parsing field '") + c.field + "' in Pair");
    CHECK(pair.error().display().starts_with(c.underlying));
    CHECK(cursor.position() == 2);
  }
}

TEST_CASE("a failed seek back carries the seek failure with the field's failure attached") {
  // Ten bytes follow offset 320, one short of a whole record, so second fails and the reader has
  // to seek back.
  testkit::Bytes image(320 + 10, 0);
  auto file = testkit::memory_file(image, {.seek_error_after = ESPIPE});
  REQUIRE(file->seek(320).has_value());
  FileSource source(*file);
  const auto pair = read_record(source, kPairLayout);
  REQUIRE_FALSE(pair.has_value());
  REQUIRE(pair.error().io() != nullptr);
  CHECK(pair.error().io()->os_code() == ESPIPE);
  REQUIRE(pair.error().cause() != nullptr);
  CHECK(pair.error().cause()->frames().at(0).message == "While parsing field 'second' in Pair");
}

TEST_CASE("a source that cannot tell its position fails before any field") {
  // There are bytes enough for the whole record, so the failure comes from asking for the
  // position. The empty frame list shows that no field was blamed.
  auto file = testkit::memory_file(testkit::Bytes(400, 0), {.tell_error = EBADF});
  FileSource source(*file);
  const auto pair = read_record(source, kPairLayout);
  REQUIRE_FALSE(pair.has_value());
  CHECK(pair.error().frames().empty());
  REQUIRE(pair.error().io() != nullptr);
  CHECK(pair.error().io()->os_code() == EBADF);
}

TEST_CASE("the byte cursor reads forward and stops at the end without moving") {
  const auto bytes = testkit::from_hex("01 02 03 04 05");
  ByteCursor cursor(bytes);
  CHECK(cursor.read_u8() == 1);
  CHECK(cursor.read_u32_le() == 0x05040302u);
  CHECK(cursor.remaining() == 0);
  const auto past = cursor.read_u8();
  REQUIRE_FALSE(past.has_value());
  CHECK(past.error().display() == "failed to fill whole buffer");
  REQUIRE(past.error().io() != nullptr);
  CHECK(past.error().io()->kind() == IoErrorKind::UnexpectedEof);
  CHECK(cursor.position() == 5);
  // Two bytes are left from here. The reads of 4 and 3 bytes must fail without using them up, or
  // the final read of 2 would fail as well.
  cursor.set_position(3);
  CHECK_FALSE(cursor.read_u32_le().has_value());
  CHECK(cursor.position() == 3);
  CHECK_FALSE(cursor.read_bytes(3).has_value());
  CHECK(cursor.read_bytes(2).value().size() == 2);
}
