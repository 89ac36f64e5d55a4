/*
 * Checks the two packed encodings read from a ByteCursor: integers of one, two or four bytes, and
 * strings that start with such an integer as their length. The tests give the input as hex and
 * compare both the value and the cursor position, since whatever is read next depends on the
 * position being exact. Inputs that are cut short must give the end-of-data error.
 */
#include "helpers.hpp"

using brackwater_dat::ByteCursor;
using brackwater_dat::read_pstring_byte;
using brackwater_dat::utils::read_compressed_u32;
using testkit::from_hex;

TEST_CASE("compressed u32 values in their three forms") {
  struct Case {
    const char* hex;
    std::uint32_t value;
    std::uint64_t length;
  };
  // The top bits of the first byte choose the form: 0 for one byte, 10 for two, 11 for four. "81
  // 02" is 0x0102 = 258. In the four-byte form the last two bytes are swapped, so "C1 02 03 04"
  // gives 0x01020403. A small value in a longer form is accepted: "80 05" is 5.
  const std::vector<Case> cases = {
      {"00", 0, 1},
      {"7F", 127, 1},
      {"80 80", 128, 2},
      {"BF FF", 16383, 2},
      {"81 02", 258, 2},
      {"C0 00 00 00", 0, 4},
      {"FF FF FF FF", 1073741823, 4},
      {"C1 02 03 04", 0x01020403, 4},
      {"05", 5, 1},
      {"80 05", 5, 2},
      {"C0 00 05 00", 5, 4},
      {"7F EE", 127, 1},
  };
  for (const Case& c : cases) {
    INFO(c.hex);
    const auto bytes = from_hex(c.hex);
    ByteCursor cursor(bytes);
    CHECK(read_compressed_u32(cursor) == c.value);
    CHECK(cursor.position() == c.length);
  }
}

TEST_CASE("a compressed u32 cut short fails with the end-of-data error") {
  for (const char* hex : {"", "85", "C1", "C1 02", "C1 02 03"}) {
    INFO(hex);
    const auto bytes = from_hex(hex);
    ByteCursor cursor(bytes);
    const auto value = read_compressed_u32(cursor);
    REQUIRE_FALSE(value.has_value());
    CHECK(value.error().display() == "failed to fill whole buffer");
    // The primitive adds no frame of its own, so any context has to come from its caller.
    CHECK(value.error().frames().empty());
  }
}

TEST_CASE("byte pstrings decode by the WHATWG rules") {
  struct Case {
    const char* hex;
    std::string text;
  };
  // The length counts bytes, including a byte order mark. Text is windows-1252 unless it starts
  // with EF BB BF (UTF-8), FF FE (UTF-16 little-endian) or FE FF (big-endian), and the mark is
  // dropped. An incomplete mark such as EF BB is ordinary text. The pair D83D DE00 joins into
  // U+1F600.
  const std::vector<Case> cases = {
      {"00", ""},
      {"03 41 62 63", "Abc"},
      {"01 80", "\u20AC"},
      {"01 81", "\u0081"},
      {"05 8D 8F 90 9D 9F", "\u008D\u008F\u0090\u009D\u0178"},
      // 0x80 to 0x9F by the WHATWG windows-1252 index.
      {"20 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A 9B 9C "
       "9D 9E 9F",
       "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D"
       "\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161"
       "\u203A\u0153\u009D\u017E\u0178"},
      {"02 E9 FF", "\u00E9\u00FF"},
      {"03 EF BB BF", ""},
      {"04 EF BB BF 41", "A"},
      {"05 EF BB BF C3 A9", "\u00E9"},
      {"02 EF BB", "\u00EF\u00BB"},
      {"04 FF FE 41 00", "A"},
      {"04 FE FF 00 41", "A"},
      {"03 FF FE 41", "\uFFFD"},
      {"02 FF FE", ""},
      {"06 FF FE 3D D8 00 DE", "\U0001F600"},
      // UTF-8: one U+FFFD per maximal invalid subpart.
      {"05 EF BB BF C3 28", "\uFFFD("},
      {"06 EF BB BF E2 82 41", "\uFFFDA"},
      {"06 EF BB BF F0 80 80", "\uFFFD\uFFFD\uFFFD"},
      {"06 EF BB BF E0 80 80", "\uFFFD\uFFFD\uFFFD"},
      {"05 EF BB BF ED A0", "\uFFFD\uFFFD"},
      {"04 EF BB BF FF", "\uFFFD"},
      {"05 EF BB BF F4 90", "\uFFFD\uFFFD"},
      {"05 EF BB BF E2 82", "\uFFFD"},
      // UTF-16: unpaired surrogates.
      {"06 FF FE 00 D8 41 00", "\uFFFDA"},
      {"04 FF FE 00 DC", "\uFFFD"},
      {"04 FF FE 00 D8", "\uFFFD"},
      {"05 FF FE 00 D8 41", "\uFFFD"},
      {"06 FE FF D8 00 00 41", "\uFFFDA"},
  };
  for (const Case& c : cases) {
    INFO(c.hex);
    const auto bytes = from_hex(c.hex);
    ByteCursor cursor(bytes);
    CHECK(read_pstring_byte(cursor) == c.text);
    // The bytes are used up even where the text came out empty or with replacement characters.
    CHECK(cursor.position() == bytes.size());
  }
}

TEST_CASE("a pstring stops exactly after its text, without alignment") {
  // Three strings lie back to back, of lengths 1, 2 and 0, so they end at 2, 5 and 6. The final 7F
  // belongs to none of them and stays unread.
  const auto bytes = from_hex("01 41 02 42 43 00 7F");
  ByteCursor cursor(bytes);
  CHECK(read_pstring_byte(cursor) == "A");
  CHECK(cursor.position() == 2);
  CHECK(read_pstring_byte(cursor) == "BC");
  CHECK(cursor.position() == 5);
  CHECK(read_pstring_byte(cursor) == "");
  CHECK(cursor.position() == 6);
}

TEST_CASE("a pstring longer than what remains fails before allocating") {
  // The first input promises five bytes and has two, the next two fail inside the length itself,
  // and the last claims 1073741823 bytes with one left.
  for (const char* hex : {"05 41 42", "", "81", "FF FF FF FF 41"}) {
    INFO(hex);
    const auto bytes = from_hex(hex);
    ByteCursor cursor(bytes);
    const auto text = read_pstring_byte(cursor);
    REQUIRE_FALSE(text.has_value());
    CHECK(text.error().display() == "failed to fill whole buffer");
  }
}
