/*
 * Turns one id's difference into an ordered JSON object, whose keys keep the order they are added
 * in. What each difference has comes first, then a switch on the change kind adds the rest. That
 * switch relies on the comparison having filled the optional members that belong to the kind.
 */
#include "diff_json.hpp"

#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

using brackwater_dat::DatFileEntry;
using brackwater_dat::utils::hex8;
using nlohmann::ordered_json;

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
  // Each side is written only when present, so an id found in one archive alone gets just one of
  // "old" and "new".
  if (entry.old_entry) out["old"] = stored(*entry.old_entry);
  if (entry.new_entry) out["new"] = stored(*entry.new_entry);
  switch (entry.change) {
    case Change::Content:
      // Dereferenced without a test: a Content difference must carry both sizes and the first
      // differing offset.
      out["old_size"] = *entry.old_size;
      out["new_size"] = *entry.new_size;
      out["first_difference"] = *entry.first_difference;
      if (!entry.keys.empty()) {
        ordered_json keys = ordered_json::array();
        for (const KeyChange& key : entry.keys) {
          // A value missing on one side becomes null; wrapping the other in ordered_json gives
          // both branches one type.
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
      // Both keys appear here, null for a side without damage, whereas Added and Removed leave the
      // key out.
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

}  // namespace brackwater_tool
