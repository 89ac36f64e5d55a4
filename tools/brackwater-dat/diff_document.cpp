/*
 * Renders a finished archive comparison in two forms: JSON through `diff_json`, and text through
 * `print_diff`, which writes either a line per id or counts per type. Nothing is compared here;
 * both forms read the `EntryDiff` records of the result, and the kind of change decides which
 * optional fields they may dereference. Ids damaged alike on both sides are kept apart from the
 * changes throughout.
 */
#include "diff_document.hpp"

#include <cstdio>
#include <map>

#include "brackwater_dat/utils.hpp"
#include "escape.hpp"
#include "printer.hpp"

namespace brackwater_tool {

using brackwater_dat::DatFileEntry;
using brackwater_dat::utils::hex8;
using nlohmann::ordered_json;

// The common fields come first, then those of the change kind. `ordered_json` keeps insertion
// order, so moving a statement here moves the key in the output.
ordered_json diff_entry_json(const brackwater_dat::diff::EntryDiff& entry) {
  using namespace brackwater_dat::diff;
  ordered_json out;
  out["id"] = hex8(entry.id);
  out["type"] = entry.type;
  out["change"] = std::string(to_string(entry.change));
  auto stored = [](const DatFileEntry& e) {
    return ordered_json{{"size", e.size},
                        {"compressed", e.is_compressed()},
                        {"timestamp", e.timestamp},
                        {"version", e.version},
                        {"bit_flags", hex8(e.bit_flags)}};
  };
  // A side that has no directory entry leaves its key out altogether instead of writing null.
  if (entry.old_entry) out["old"] = stored(*entry.old_entry);
  if (entry.new_entry) out["new"] = stored(*entry.new_entry);
  switch (entry.change) {
    case Change::Content:
      // A content change must carry both sizes and the first difference; they are dereferenced
      // without a test.
      out["old_size"] = *entry.old_size;
      out["new_size"] = *entry.new_size;
      out["first_difference"] = *entry.first_difference;
      if (!entry.keys.empty()) {
        ordered_json keys = ordered_json::array();
        for (const KeyChange& key : entry.keys) {
          // A null value means the key is absent on that side: null "old" is an added key, null
          // "new" a removed one.
          keys.push_back({{"table", key.table},
                          {"key", hex8(key.key)},
                          {"old", key.old_value ? ordered_json(*key.old_value) : nullptr},
                          {"new", key.new_value ? ordered_json(*key.new_value) : nullptr}});
        }
        out["keys"] = std::move(keys);
      }
      break;
    case Change::Metadata:
      out["fields"] = entry.fields;
      break;
    case Change::Damaged:
      // Both keys are present for this kind, with null for a side that has no damage recorded.
      // Added and removed entries write only their own side, and only if it is damaged.
      out["old_damage"] = entry.old_damage ? ordered_json(*entry.old_damage) : nullptr;
      out["new_damage"] = entry.new_damage ? ordered_json(*entry.new_damage) : nullptr;
      break;
    case Change::Added:
      if (entry.new_damage) out["new_damage"] = *entry.new_damage;
      break;
    case Change::Removed:
      if (entry.old_damage) out["old_damage"] = *entry.old_damage;
      break;
  }
  return out;
}

ordered_json diff_json(const brackwater_dat::diff::Result& result, const std::string& old_name,
                       const std::string& new_name) {
  ordered_json entries = ordered_json::array();
  for (const brackwater_dat::diff::EntryDiff& e : result.entries) entries.push_back(diff_entry_json(e));
  ordered_json alike = ordered_json::array();
  // These reuse the entry layout but go in their own list, so the length of "entries" is the
  // number of differing ids.
  for (const brackwater_dat::diff::EntryDiff& e : result.damaged_unchanged) {
    alike.push_back(diff_entry_json(e));
  }
  return {{"old", old_name},
          {"new", new_name},
          {"compared", result.compared},
          {"entries", std::move(entries)},
          {"damaged_unchanged", std::move(alike)}};
}

namespace {

using brackwater_dat::diff::Change;
using brackwater_dat::diff::EntryDiff;

// One line per id, then a DID mapper record's keys as a unified diff of
// "key → value" lines, table by table.
void print_entry(Output& out, const EntryDiff& e) {
  char head[64];
  const std::string change(to_string(e.change));
  // `snprintf` stops at 63 characters, so an overlong type name is cut. The widths are minimums
  // that line up the columns for shorter names.
  std::snprintf(head, sizeof head, "%-8s %s  %-12s ", change.c_str(), hex8(e.id).c_str(),
                escape_controls(e.type).c_str());
  std::string line = head;
  const auto shown = [](const std::optional<std::string>& damage) {
    return damage ? std::optional(escape_controls(*damage)) : std::nullopt;
  };
  const auto old_damage = shown(e.old_damage);
  const auto new_damage = shown(e.new_damage);
  if (e.change == Change::Added || e.change == Change::Removed) {
    const bool added = e.change == Change::Added;
    // An added entry exists only on the new side and a removed one only on the old, so the size
    // must come from the matching side.
    line += std::to_string((added ? e.new_entry : e.old_entry)->size) + " bytes stored";
    if (const auto& side = added ? new_damage : old_damage) line += "; damaged: " + *side;
  } else if (e.change == Change::Content) {
    line += std::to_string(*e.old_size) + " -> " + std::to_string(*e.new_size) +
            " bytes, first difference at " + std::to_string(*e.first_difference);
  } else if (e.change == Change::Metadata) {
    // Joins the named fields into one line, for example "same bytes; version 1 -> 2, stored
    // differently (120 -> 96 bytes)". Both directory entries must be present. A name other than
    // the three tested falls to the last branch, which shows the stored sizes.
    std::string fields;
    for (const std::string& name : e.fields) {
      if (!fields.empty()) fields += ", ";
      if (name == "timestamp") {
        fields += name + " " + std::to_string(e.old_entry->timestamp) + " -> " +
                  std::to_string(e.new_entry->timestamp);
      } else if (name == "version") {
        fields += name + " " + std::to_string(e.old_entry->version) + " -> " +
                  std::to_string(e.new_entry->version);
      } else if (name == "bit_flags") {
        fields += name + " " + hex8(e.old_entry->bit_flags) + " -> " + hex8(e.new_entry->bit_flags);
      } else {
        fields += "stored differently (" + std::to_string(e.old_entry->size) + " -> " +
                  std::to_string(e.new_entry->size) + " bytes)";
      }
    }
    line += "same bytes; " + fields;
  } else {
    // The separator appears only when both sides have damage: "old: X; new: Y", but just "new: Y"
    // if the old side has none.
    if (old_damage) line += "old: " + *old_damage;
    if (old_damage && new_damage) line += "; ";
    if (new_damage) line += "new: " + *new_damage;
  }
  out.line(line);
  std::string table;
  for (const brackwater_dat::diff::KeyChange& key : e.keys) {
    // A heading is printed whenever the table name changes, so keys must arrive grouped by table
    // or a heading repeats. Keys with an empty table name at the start get none.
    if (key.table != table) {
      table = key.table;
      out.line("@@ " + table + " @@");
    }
    // A changed value prints a "-" line and then a "+" line; an added key prints only "+", a
    // removed one only "-".
    if (key.old_value) out.line("-" + hex8(key.key) + " → " + escape_controls(*key.old_value));
    if (key.new_value) out.line("+" + hex8(key.key) + " → " + escape_controls(*key.new_value));
  }
}

// "N damaged on both sides, unchanged": ids that are damaged, not changes.
std::string damaged_alike(const brackwater_dat::diff::Result& result) {
  return std::to_string(result.damaged_unchanged.size()) + " damaged on both sides, unchanged";
}

// Counts per type and change kind, as `git diff --stat` counts per file.
void print_stat(Output& out, const brackwater_dat::diff::Result& result) {
  // Fixes the order in which the kinds are listed, whatever their order in the enum. A kind
  // missing here would still be counted but not shown.
  constexpr Change kOrder[] = {Change::Added, Change::Removed, Change::Content, Change::Metadata,
                               Change::Damaged};
  std::map<std::string, std::map<Change, std::size_t>> by_type;
  std::map<Change, std::size_t> total;
  for (const EntryDiff& e : result.entries) {
    // `operator[]` creates a missing counter at zero, so the first hit makes it 1 and kinds that
    // never occur have no key to print.
    ++by_type[e.type][e.change];
    ++total[e.change];
  }
  auto counts = [&](const std::map<Change, std::size_t>& of) {
    std::string text;
    for (const Change change : kOrder) {
      const auto at = of.find(change);
      if (at == of.end()) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(at->second) + " " + std::string(to_string(change));
    }
    return text;
  };
  char line[160];
  for (const auto& [type, of] : by_type) {
    // The map yields the types in name order. A row longer than 159 characters is cut to fit the
    // buffer.
    std::snprintf(line, sizeof line, " %-12s | %s", escape_controls(type).c_str(),
                  counts(of).c_str());
    out.line(line);
  }
  // With 3 entries among 120 compared this reads " 3 of 120 ids differ: " and then the totals;
  // with none the colon and the totals are left out. Ids damaged alike are not in the 3 but follow
  // after a semicolon.
  const std::size_t differ = result.entries.size();
  out.line(" " + std::to_string(differ) + " of " + std::to_string(result.compared) +
           " ids differ" + (differ == 0 ? "" : ": " + counts(total)) +
           (result.damaged_unchanged.empty() ? "" : "; " + damaged_alike(result)));
}

}  // namespace

void print_diff(Output& out, const brackwater_dat::diff::Result& result, const std::string& old_name,
                const std::string& new_name, bool stat) {
  if (stat) return print_stat(out, result);
  // Without differences no header is printed, so `out` receives nothing, as with `diff` on equal
  // files.
  if (!result.entries.empty()) {
    out.line("--- " + old_name);
    out.line("+++ " + new_name);
  }
  for (const EntryDiff& e : result.entries) print_entry(out, e);
  if (!result.damaged_unchanged.empty()) {
    // Given as a warning rather than a line of `out`, which keeps the diff text to actual changes.
    warn(damaged_alike(result) + " (--json lists them, --lenient compares what they hold)");
  }
}

}  // namespace brackwater_tool
