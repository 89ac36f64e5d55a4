/*
 * Sorts file ids into types and turns types into names and back. The header first gives the kind
 * of archive, and the kind decides whether an id's top byte or its low 16 bits choose the type.
 * Two tables built at compile time from one list of prefixes drive this: one maps a top byte to a
 * code, the other a code to its name. The list of types, the lookup by name and the joined names
 * all come from the name table, so they stay in step with it.
 */
#include "brackwater_dat/file_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace brackwater_dat {
namespace {

// `kNames` runs parallel to this list, so both must change together: index 27 holds 0x25 here and
// "DidMapper" there.
constexpr std::array<std::uint8_t, 41> kListedPrefixes = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
    0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
    0x26, 0x27, 0x30, 0x31, 0x32, 0x33, 0x34, 0x38, 0x39, 0x40, 0x41, 0x42, 0x78,
};

// Top byte to type code; 0 is Unclassified.
constexpr std::array<std::uint8_t, 256> kPrefixCodes = [] {
  std::array<std::uint8_t, 256> codes{};
  for (const std::uint8_t prefix : kListedPrefixes) codes[prefix] = prefix;
  // 0x07 shares the code of 0x06 and has no name of its own, so id 0x07000001 is typed as
  // Prefix06.
  codes[0x07] = 0x06;
  return codes;
}();

constexpr std::array<std::string_view, 256> kPrefixNames = [] {
  std::array<std::string_view, 256> names{};
  constexpr std::array<std::string_view, 41> kNames = {
      "Prefix01", "Prefix02", "Prefix03", "Prefix04", "Prefix05", "Prefix06", "Prefix08",
      "Prefix09", "Prefix0A", "Prefix0D", "Prefix0E", "Prefix0F", "Prefix10", "Prefix11",
      "Prefix12", "Prefix13", "Prefix14", "Prefix15", "Prefix16", "Prefix17", "Prefix18",
      "Prefix19", "Prefix20", "Prefix21", "Prefix22", "Prefix23", "Prefix24", "DidMapper",
      "Prefix26", "Prefix27", "Prefix30", "Prefix31", "Prefix32", "Prefix33", "Prefix34",
      "Prefix38", "Prefix39", "Prefix40", "Prefix41", "Prefix42", "Prefix78",
  };
  for (std::size_t i = 0; i < kListedPrefixes.size(); ++i) names[kListedPrefixes[i]] = kNames[i];
  names[0] = "Unclassified";
  names[0xFD] = "LowWordRange";
  names[0xFE] = "LowWordFFFF";
  names[0xFF] = "LowWordFFFE";
  return names;
}();

DatFileType classify_low_word(std::uint32_t low) {
  if (low == 0xFFFE) return DatFileType::LowWordFFFE;
  if (low == 0xFFFF) return DatFileType::LowWordFFFF;
  if (low == 0) return DatFileType::Unclassified;
  return DatFileType::LowWordRange;
}

}  // namespace

// The magic is tested first, since the other fields mean nothing without it. Block size 256 needs
// dataset 2 and block size 1024 needs dataset 1; other pairs under a good magic are `Other`.
DatKind dat_kind_of(const DatHeader& header) {
  if (header.magic != DatHeader::kMagic) return DatKind::Unrecognised;
  if (header.block_size == 256) return header.dataset == 2 ? DatKind::LowWord : DatKind::Other;
  if (header.block_size == 1024 && header.dataset == 1) return DatKind::Portal;
  return DatKind::Other;
}

std::string_view to_string(DatKind kind) {
  switch (kind) {
    case DatKind::Portal:
      return "Portal";
    case DatKind::LowWord:
      return "LowWord";
    case DatKind::Other:
      return "Other";
    case DatKind::Unrecognised:
      return "Unrecognised";
  }
  return "Unrecognised";
}

std::ostream& operator<<(std::ostream& out, DatKind kind) {
  return out << to_string(kind);
}

DatFileType DatFileType::classify_portal_prefix(std::uint8_t prefix) {
  return DatFileType(kPrefixCodes[prefix]);
}

// This one id is matched whole, before the kind is looked at, so it has the same type in every
// archive.
DatFileType DatFileType::from_id_in_dat(std::uint32_t id, DatKind kind) {
  if (id == 0xFFFF0001) return IdFFFF0001;
  const std::uint32_t low = id & 0xFFFF;
  const auto prefix = static_cast<std::uint8_t>(id >> 24);
  switch (kind) {
    case DatKind::Portal:
    case DatKind::Other:
      return classify_portal_prefix(prefix);
    case DatKind::LowWord:
      return classify_low_word(low);
    case DatKind::Unrecognised: {
      // With no kind to go by, both rules are tried. The two special low words win over the
      // prefix, then a listed prefix wins, and the low word settles the rest: 0x25000001 is
      // DidMapper, while 0x00010005 has no listed prefix and becomes LowWordRange.
      if (low == 0xFFFF || low == 0xFFFE) return classify_low_word(low);
      const DatFileType by_prefix = classify_portal_prefix(prefix);
      return by_prefix != Unclassified ? by_prefix : classify_low_word(low);
    }
  }
  return Unclassified;
}

std::string_view DatFileType::name() const {
  if (value_ == IdFFFF0001.value_) return "IdFFFF0001";
  // A code past the table, like an unused slot within it, gives an empty name.
  return value_ < kPrefixNames.size() ? kPrefixNames[value_] : std::string_view{};
}

std::span<const DatFileType> DatFileType::all() {
  static constexpr auto kAll = [] {
    // The size must match the names exactly: 41 prefixes, 4 names set by hand and `IdFFFF0001`,
    // which lies outside the table. One name too many fails to compile; one too few would leave a
    // default value at the end.
    std::array<DatFileType, 46> all{};
    std::size_t n = 0;
    for (unsigned value = 0; value < kPrefixNames.size(); ++value) {
      if (!kPrefixNames[value].empty()) {
        all[n++] = detail::DatFileTypeCodes::make(static_cast<std::uint16_t>(value));
      }
    }
    all[n++] = IdFFFF0001;
    return all;
  }();
  return kAll;
}

std::ostream& operator<<(std::ostream& out, DatFileType type) {
  return out << type.name();
}

namespace {

std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// Case, hyphens and underscores are ignored on both sides, so "did-mapper" finds DidMapper. Spaces
// still count.
std::optional<DatFileType> DatFileType::named(std::string_view name) {
  const std::string wanted = folded(name);
  for (const DatFileType type : all()) {
    if (folded(type.name()) == wanted) return type;
  }
  return std::nullopt;
}

std::string DatFileType::names() {
  std::string out;
  for (const DatFileType type : all()) {
    if (!out.empty()) out += ", ";
    out += type.name();
  }
  return out;
}

std::vector<DatFileEntry> entries_in_id_order(const DatDatabase& database,
                                              std::optional<DatFileType> type) {
  const DatKind kind = dat_kind_of(database.header());
  std::vector<DatFileEntry> entries;
  // With a filter the number of matches is unknown, so nothing is reserved.
  entries.reserve(type ? 0 : database.directory().size());
  // The directory iterates in ascending id order already.
  for (const DatFileEntry& entry : database.directory()) {
    if (!type || DatFileType::from_id_in_dat(entry.id, kind) == *type) entries.push_back(entry);
  }
  return entries;
}

}  // namespace brackwater_dat
