#include <optional>
#include <string>

#include "brackwater_dat/selection.hpp"
#include "helpers.hpp"

using brackwater_dat::IdPattern;

TEST_CASE("an id pattern spans the ids its digits name") {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> span;  // first, last; none: refused
  };
  // Digits before the mark fix the high end of the id and the missing ones run from 0 to F: 25*
  // leaves six free, giving 0x25000000 to 0x25FFFFFF. Without a mark the digits are a plain
  // number, so 0x1f is the id 0x1F. The bytes E2 80 A6 are an ellipsis in UTF-8 and work like the
  // star.
  const Case cases[] = {
      {"25000001", {{0x25000001, 0x25000001}}},
      {"0x1f", {{0x1F, 0x1F}}},
      {"0XFFFFFFFF", {{0xFFFFFFFF, 0xFFFFFFFF}}},
      {"25*", {{0x25000000, 0x25FFFFFF}}},
      {"2500000\xE2\x80\xA6", {{0x25000000, 0x2500000F}}},
      {"0x1234567*", {{0x12345670, 0x1234567F}}},
      {"*", {{0, 0xFFFFFFFF}}},
      {"0x*", {{0, 0xFFFFFFFF}}},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"123456789", std::nullopt},
      {"12345678*", std::nullopt},  // eight digits name one id: no room for a prefix
      {"25**", std::nullopt},
      {"*25", std::nullopt},
      {"2g", std::nullopt},
      {"-1", std::nullopt},
      {" 25", std::nullopt},
  };
  for (const Case& c : cases) {
    INFO(c.text);
    const auto pattern = IdPattern::parse(c.text);
    REQUIRE(pattern.has_value() == c.span.has_value());
    if (!pattern) {
      CHECK(pattern.error() == "'" + std::string(c.text) +
                                   "' is not a file id or id prefix (hexadecimal, up to 8 digits, "
                                   "optional 0x; a prefix ends in *)");
      continue;
    }
    CHECK(pattern->first() == c.span->first);
    CHECK(pattern->last() == c.span->second);
    CHECK(pattern->is_exact() == (c.span->first == c.span->second));
    CHECK(pattern->matches(c.span->first));
    CHECK(pattern->matches(c.span->second));
    // The guards keep the neighbouring id from wrapping round. For a lone star, 0 - 1 would become
    // 0xFFFFFFFF, which the pattern rightly matches.
    if (c.span->first != 0) CHECK_FALSE(pattern->matches(c.span->first - 1));
    if (c.span->second != 0xFFFFFFFF) CHECK_FALSE(pattern->matches(c.span->second + 1));
    CHECK(pattern->text() == c.text);
  }
}

TEST_CASE("an id list reads the first word of each line and names the line it cannot read") {
  // A listing as `ls` prints it, with a comment, blank lines and CR LF ends.
  const std::string list =
      "# chosen\r\n25000001  DidMapper  1 KiB\r\n\n  25*  \n\t\n0a000001\tPrefix0A";
  // Fed whole, and a byte at a time: a line may run on across pieces.
  for (const std::size_t piece : {list.size(), std::size_t{1}}) {
    INFO("pieces of " << piece);
    brackwater_dat::IdListReader reader;
    // substr cuts the last piece at the end of the list. The final line has no newline, so its
    // pattern can only be complete once finish() is called.
    for (std::size_t at = 0; at < list.size(); at += piece) {
      REQUIRE(reader.feed(std::string_view(list).substr(at, piece)).has_value());
    }
    const auto read = reader.finish();
    REQUIRE(read.has_value());
    REQUIRE(read->size() == 3);
    CHECK((*read)[0].first() == 0x25000001);
    CHECK((*read)[1].last() == 0x25FFFFFF);
    CHECK((*read)[2].first() == 0x0A000001);
  }
  // An empty list is a valid result with no patterns, not an error.
  CHECK(brackwater_dat::parse_id_list("")->empty());

  struct Case {
    std::string list;
    std::string error;
  };
  const std::vector<Case> bad = {
      {"25000001\n\nzz\n", "line 3: 'zz' is not a file id or id prefix"},
      // A list that never ends a line fails once the line is too long, not
      // when the list ends.
      {"25000001\n" + std::string(5000, '0'), "line 2: longer than 4096 bytes"},
      {std::string(5000, '\0'), "line 1: longer than 4096 bytes"},
  };
  for (const Case& c : bad) {
    brackwater_dat::IdListReader reader;
    const auto fed = reader.feed(c.list);
    // An error may surface while feeding or only at the end, so whichever step failed supplies the
    // text. finish() is called only when the feed succeeded.
    const std::string error = fed ? reader.finish().error() : fed.error();
    CHECK(error.starts_with(c.error));
  }
}

TEST_CASE("a list holds each pattern once, and at most so many") {
  // The same id for ever, as `yes 25000001` gives it: one held.
  brackwater_dat::IdListReader repeated;
  const std::string line = "25000001\n";
  std::string piece;
  for (int k = 0; k < 1000; ++k) piece += line;
  for (int k = 0; k < 1000; ++k) REQUIRE(repeated.feed(piece).has_value());
  REQUIRE(repeated.feed("0x25000001\n25*\n25\u2026\n").has_value());  // one id, one prefix
  const auto held = repeated.finish();
  REQUIRE(held.has_value());
  REQUIRE(held->size() == 2);
  CHECK((*held)[0].text() == "25000001");  // as first written

  // Distinct ids past the bound fail at the first line past it.
  constexpr std::size_t most = brackwater_dat::IdListReader::kMostPatterns;
  std::string list;
  list.reserve((most + 1) * 9);
  for (std::size_t k = 0; k <= most; ++k) list += brackwater_dat::utils::hex8(static_cast<std::uint32_t>(k)) + "\n";
  brackwater_dat::IdListReader bounded;
  const auto fed = bounded.feed(list);
  REQUIRE_FALSE(fed.has_value());
  CHECK(fed.error() == "line " + std::to_string(most + 1) + ": more than " + std::to_string(most) +
                           " distinct ids and prefixes");
}

TEST_CASE("unmatched patterns are named up to ten, the rest counted") {
  std::vector<std::string> many;
  // Of the 1000 names, 70000000 to 70000009 are spelled out, which leaves the 990 in the expected
  // ending.
  for (int i = 0; i < 1000; ++i) many.push_back(brackwater_dat::utils::hex8(0x70000000u + i));
  const std::string line = brackwater_dat::describe_unmatched(many);
  CHECK(line.starts_with("no entry matches 70000000, 70000001,"));
  CHECK(line.ends_with("70000009, ... and 990 more"));
  CHECK(brackwater_dat::describe_unmatched({"25*", "0A000009"}) == "no entry matches 25* or 0A000009");
}
