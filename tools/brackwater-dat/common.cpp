/*
 * Turns a user's words into library values and opens archives. Failures to open are printed
 * through fail, while parse_type and parse_id return nothing and print nothing, so their callers
 * must report a bad word. sorted_entries copies the directory and sorts the copy by id.
 */
#include "common.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

namespace brackwater_tool {

using namespace brackwater_dat;

int fail(std::string_view message) {
  std::cerr << "brackwater-dat: " << message << '\n';
  return 1;
}

std::optional<DatDatabase> open_archive(const std::filesystem::path& archive) {
  auto database = DatDatabase::open(archive);
  if (!database) {
    fail(database.error().display());
    return std::nullopt;
  }
  return std::move(*database);
}

namespace {

std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // tolower is undefined for a negative char, so each byte passes through unsigned char first.
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::optional<DatFileType> parse_type(std::string_view name) {
  const std::string wanted = folded(name);
  std::vector<DatFileType> all = {DatFileType::Unclassified, DatFileType::LowWordRange,
                                  DatFileType::LowWordFFFF, DatFileType::LowWordFFFE,
                                  DatFileType::IdFFFF0001};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int prefix = 1; prefix < 256; ++prefix) {
    all.push_back(DatFileType::classify_portal_prefix(static_cast<std::uint8_t>(prefix)));
  }
  for (const DatFileType type : all) {
    if (folded(type.name()) == wanted) return type;
  }
  return std::nullopt;
}

std::vector<DatFileEntry> sorted_entries(const DatDatabase& database,
                                         std::optional<DatFileType> type) {
  const DatKind kind = dat_kind_of(database.header());
  std::vector<DatFileEntry> entries;
  for (const DatFileEntry& entry : database.directory()) {
    if (!type || DatFileType::from_id_in_dat(entry.id, kind) == *type) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  return entries;
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Eight hex digits fill 32 bits; "0x" alone is empty by now and is refused too.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // from_chars stops at the first character that is no hex digit: "12G4" would read as 0x12 if the
  // end were not checked.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace brackwater_tool
