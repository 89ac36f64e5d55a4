/*
 * Checks how ids and archives are classified: top byte to type code, code to name and back, id and
 * archive kind to type, and header fields to archive kind. The id test names its kinds directly,
 * so it does not depend on the header rules checked last.
 */
#include <cctype>
#include <set>
#include <string>

#include "helpers.hpp"

using brackwater_dat::DatFileType;
using brackwater_dat::DatHeader;
using brackwater_dat::DatKind;

TEST_CASE("every top byte maps to its code") {
  const std::set<int> listed = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E,
                                0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x30, 0x31, 0x32,
                                0x33, 0x34, 0x38, 0x39, 0x40, 0x41, 0x42, 0x78};
  std::set<std::string_view> names;
  // An int, because a std::uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int prefix = 0; prefix < 256; ++prefix) {
    INFO(prefix);
    const DatFileType type = DatFileType::classify_portal_prefix(static_cast<std::uint8_t>(prefix));
    // 0x07 has no code of its own and shares 0x06's, so value() would give 6 here and the listed
    // branch would fail.
    if (prefix == 0x07) {
      CHECK(type == DatFileType::Prefix06);
    } else if (listed.contains(prefix)) {
      CHECK(type.value() == prefix);
      names.insert(type.name());
    } else {
      CHECK(type == DatFileType::Unclassified);
    }
  }
  CHECK(names.size() == 41);
  CHECK(DatFileType::classify_portal_prefix(0x25) == DatFileType::DidMapper);
  CHECK(DatFileType::DidMapper.name() == "DidMapper");
  CHECK(DatFileType::Prefix0A.name() == "Prefix0A");
  CHECK(DatFileType::Prefix78.name() == "Prefix78");
}

TEST_CASE("every code has one name, and every spelling of it names that code") {
  std::set<std::string_view> seen;
  for (const DatFileType type : DatFileType::all()) {
    INFO(type.name());
    CHECK(seen.insert(type.name()).second);
    // A dash goes before each capital but the first, so "Prefix0A" becomes "prefix0-a" and
    // "IdFFFF0001" becomes "id-f-f-f-f0001"; named() has to accept these too.
    std::string dashed;  // "DidMapper" -> "did-mapper"
    for (const char c : type.name()) {
      if (std::isupper(static_cast<unsigned char>(c)) && !dashed.empty()) dashed += '-';
      dashed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    CHECK(DatFileType::named(type.name()) == type);
    CHECK(DatFileType::named(dashed) == type);
    CHECK(DatFileType::named("_" + dashed) == type);
  }
  // The 41 codes that stand for a top byte, plus Unclassified, LowWordRange, LowWordFFFF,
  // LowWordFFFE and IdFFFF0001.
  CHECK(seen.size() == 46);
  for (const char* unknown : {"", "did mapper", "Prefix07", "DidMapperX", "prefix6"}) {
    INFO(unknown);
    CHECK_FALSE(DatFileType::named(unknown).has_value());
  }
  CHECK(DatFileType::names().starts_with("Unclassified, Prefix01, Prefix02, "));
  CHECK(DatFileType::names().ends_with(", IdFFFF0001"));
}

TEST_CASE("ids are typed by the archive kind's rules") {
  using K = DatKind;
  struct Case {
    std::uint32_t id;
    DatFileType portal, low_word, other, unrecognised;
  };
  const auto DM = DatFileType::DidMapper;
  const auto U = DatFileType::Unclassified;
  const auto R = DatFileType::LowWordRange;
  const auto F = DatFileType::LowWordFFFF;
  const auto E = DatFileType::LowWordFFFE;
  const auto I = DatFileType::IdFFFF0001;
  // 0xFFFF0001 is matched whole, before any other rule. Portal and Other go by the top byte,
  // LowWord by the low 16 bits, where 0 is Unclassified and 1 to FFFD is the range. Unrecognised
  // tries low words FFFF and FFFE first, then the top byte, then the range: 0x1234FFFF gives F,
  // 0x25000005 gives DM and 0x0B000001 gives R.
  const std::vector<Case> cases = {
      {0xFFFF0001, I, I, I, I},
      {0x0700ABCD, DatFileType::Prefix06, R, DatFileType::Prefix06, DatFileType::Prefix06},
      {0x0600ABCD, DatFileType::Prefix06, R, DatFileType::Prefix06, DatFileType::Prefix06},
      {0x25000000, DM, U, DM, DM},
      {0x25000005, DM, R, DM, DM},
      {0x1234FFFF, DatFileType::Prefix12, F, DatFileType::Prefix12, F},
      {0x1234FFFE, DatFileType::Prefix12, E, DatFileType::Prefix12, E},
      {0x0B000001, U, R, U, R},
      {0x0B000000, U, U, U, U},
      {0x00000000, U, U, U, U},
      {0xFFFFFFFF, U, F, U, F},
      {0x0000FFFD, U, R, U, R},
  };
  for (const Case& c : cases) {
    INFO(brackwater_dat::utils::hex8(c.id));
    CHECK(DatFileType::from_id_in_dat(c.id, K::Portal) == c.portal);
    CHECK(DatFileType::from_id_in_dat(c.id, K::LowWord) == c.low_word);
    CHECK(DatFileType::from_id_in_dat(c.id, K::Other) == c.other);
    CHECK(DatFileType::from_id_in_dat(c.id, K::Unrecognised) == c.unrecognised);
  }
}

TEST_CASE("the archive kind follows from magic, block_size and dataset") {
  struct Case {
    std::uint32_t magic, block_size, dataset;
    DatKind kind;
  };
  // The magic decides first: with its bytes swapped, 0x4254 is Unrecognised even beside Portal's
  // 1024 and 1. After that block size and dataset count as a pair, so 1024 with dataset 2 is
  // Other.
  const std::vector<Case> cases = {
      {0x5442, 1024, 1, DatKind::Portal}, {0x5442, 256, 2, DatKind::LowWord},
      {0x5442, 256, 1, DatKind::Other},   {0x5442, 1024, 2, DatKind::Other},
      {0x5442, 512, 1, DatKind::Other},   {0x4254, 1024, 1, DatKind::Unrecognised},
      {0, 256, 2, DatKind::Unrecognised},
  };
  for (const Case& c : cases) {
    DatHeader header;
    header.magic = c.magic;
    header.block_size = c.block_size;
    header.dataset = c.dataset;
    CHECK(brackwater_dat::dat_kind_of(header) == c.kind);
  }
  CHECK(to_string(DatKind::Unrecognised) == "Unrecognised");
}
