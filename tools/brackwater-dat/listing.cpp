// info and ls: the header and the directory, printed field by field from the
// library's record layouts.

#include <nlohmann/json.hpp>

#include "archive.hpp"
#include "commands.hpp"
#include "console.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

// Picks the branch in info's field visitors. The reference and const are stripped because
// decltype(value) there is a const reference, which would never equal plain std::uint32_t.
template <class T>
constexpr bool kIsU32 = std::is_same_v<std::remove_cvref_t<T>, std::uint32_t>;

}  // namespace

// Both forms walk dat_header_layout, so a field added to that layout appears in each without a
// change here. 32-bit fields are shown as numbers, the others as hex bytes.
int info(Output& out, const std::filesystem::path& archive, bool json) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const DatHeader& header = database->header();
  const std::string kind(to_string(dat_kind_of(header)));
  if (json) {
    ordered_json doc;
    for_each_field(dat_header_layout, header, [&](std::string_view name, const auto& value, auto) {
      if constexpr (kIsU32<decltype(value)>) {
        doc[std::string(name)] = value;
      } else {
        doc[std::string(name)] = utils::hex_bytes(value);
      }
    });
    // ordered_json keeps the order of insertion, so these two come after the header's own fields.
    doc["kind"] = kind;
    doc["entries"] = database->directory().size();
    out.line(doc.dump(2));
    return 0;
  }
  char line[128];
  for_each_field(dat_header_layout, header, [&](std::string_view name, const auto& value, auto) {
    if constexpr (kIsU32<decltype(value)>) {
      // A string_view need not end in NUL, so its length is passed as the precision, which printf
      // expects as an int.
      std::snprintf(line, sizeof line, "%-16.*s %10u  0x%s", static_cast<int>(name.size()),
                    name.data(), value, hex8(value).c_str());
    } else {
      std::snprintf(line, sizeof line, "%-16.*s %s", static_cast<int>(name.size()), name.data(),
                    utils::hex_bytes(value).c_str());
    }
    out.line(line);
  });
  std::snprintf(line, sizeof line, "%-16s %s", "kind", kind.c_str());
  out.line(line);
  std::snprintf(line, sizeof line, "%-16s %zu", "entries", database->directory().size());
  out.line(line);
  return 0;
}

int ls(Output& out, const std::filesystem::path& archive, const Listing& listing) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const auto entries = sorted_entries(*database, listing.type);
  if (listing.json) {
    // Made an array from the start, so that an archive with no matching entries prints [] and not
    // null.
    ordered_json doc = ordered_json::array();
    for (const DatFileEntry& entry : entries) doc.push_back(entry_json(*database, entry, true));
    out.line(doc.dump(2));
    return 0;
  }
  char line[160];
  // The heading is for people: piped or redirected output holds entry lines only, so a script has
  // no first line to skip. Its column widths must match the row formats below.
  if (is_terminal(kStandardOutput)) {
    if (listing.long_form) {
      std::snprintf(line, sizeof line, "%-8s  %-12s %10s %10s  %-10s  %s", "ID", "TYPE", "SIZE",
                    "EXPANDED", "STORAGE", "OFFSET");
    } else {
      std::snprintf(line, sizeof line, "%-8s  %-12s %10s  %-10s  %s", "ID", "TYPE", "SIZE",
                    "STORAGE", "OFFSET");
    }
    out.line(line);
  }
  for (const DatFileEntry& entry : entries) {
    const std::string type = type_name(*database, entry.id);
    const char* storage = entry.is_compressed() ? "compressed" : "stored";
    if (listing.long_form) {
      const auto expanded = expanded_size(*database, entry);
      // A size that cannot be told shows as "?" and the listing goes on; the exit status stays 0.
      // Only the long form asks for it.
      const std::string shown = expanded ? std::to_string(*expanded) : "?";
      std::snprintf(line, sizeof line, "%s  %-12s %10u %10s  %-10s  %s", hex8(entry.id).c_str(),
                    type.c_str(), entry.size, shown.c_str(), storage, hex8(entry.offset).c_str());
    } else {
      std::snprintf(line, sizeof line, "%s  %-12s %10u  %-10s  %s", hex8(entry.id).c_str(),
                    type.c_str(), entry.size, storage, hex8(entry.offset).c_str());
    }
    out.line(line);
  }
  return 0;
}

}  // namespace brackwater_tool
