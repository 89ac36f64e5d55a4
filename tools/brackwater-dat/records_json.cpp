/*
 * Builds the JSON documents for headers, entries, listings, mapper records and check results.
 * Field names and order come mostly from the library's field visitors, and the ordered JSON type
 * keeps the order in which fields are first set. Entries pass through `fill_entry_json`, whether
 * made singly or for a listing, so both show the same fields. `check_json` joins the list of
 * damaged entries with the block and directory reports.
 */
#include "records_json.hpp"

#include "brackwater_dat/record_layout.hpp"
#include "brackwater_dat/utils.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "escape.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

ordered_json header_json(const DatHeader& header) {
  ordered_json doc;
  for_each_field(dat_header_layout, header, [&](std::string_view name, const auto& value, auto) {
    // Chosen at compile time by field type: 32-bit fields stay numbers, and anything else is
    // written as the hex of its bytes, which is valid JSON text whatever those bytes are.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint32_t>) {
      doc[std::string(name)] = value;
    } else {
      doc[std::string(name)] = utils::hex_bytes(value);
    }
  });
  // Set after the loop, so it follows the header's own fields.
  doc["version_text"] = version_text(header);
  return doc;
}

ordered_json info_json(const DatDatabase& database) {
  ordered_json doc = header_json(database.header());
  doc["kind"] = std::string(to_string(dat_kind_of(database.header())));
  doc["entries"] = database.directory().size();
  return doc;
}

std::string type_name(const DatDatabase& database, std::uint32_t id) {
  // The name is looked up from both the id and the archive's kind, so an id alone is not enough to
  // call this.
  return std::string(DatFileType::from_id_in_dat(id, dat_kind_of(database.header())).name());
}

namespace {

// `slot` set to `text`, in the string it holds where it holds one.
void set_text(ordered_json& slot, std::string text) {
  if (slot.is_string()) {
    slot.get_ref<std::string&>() = std::move(text);
  } else {
    slot = std::move(text);
  }
}

}  // namespace

// Works on a null item, which becomes an object at the first key, or on one filled before. In the
// second case each key is found again and overwritten, so the field order stays and no value of
// the previous entry remains among these fields. Other keys, such as "expanded", are left
// untouched.
void fill_entry_json(ordered_json& item, const DatDatabase& database, const DatFileEntry& entry) {
  for_each_field(dat_file_entry_layout, entry,
                 [&](std::string_view name, std::uint32_t value, auto) {
                   ordered_json& slot = item[std::string(name)];
                   // Positions, ids and flags read best in hexadecimal.
                   if (name == "id" || name == "offset" || name == "bit_flags") {
                     set_text(slot, hex8(value));
                   } else {
                     slot = value;
                   }
                 });
  set_text(item["type"], type_name(database, entry.id));
  item["compressed"] = entry.is_compressed();
}

ordered_json entry_json(const DatDatabase& database, const DatFileEntry& entry) {
  ordered_json item;
  fill_entry_json(item, database, entry);
  return item;
}

void fill_listed_entry(ordered_json& item, const DatDatabase& database, const DatFileEntry& entry,
                       std::optional<std::uint64_t> expanded) {
  fill_entry_json(item, database, entry);
  // An empty optional becomes an explicit null, so the field is present in every listed entry and
  // a reused item doesn't keep the last entry's size.
  item["expanded"] = expanded ? ordered_json(*expanded) : ordered_json(nullptr);
}

// `sizes` must be at least as long as `entries`, as it is indexed without a check. Stored sizes
// 100 and 50 with exact sizes 300 and none give "size" 150 and "expanded" null, since a partial
// sum of 300 would mislead. An empty listing gives 0 for both.
ordered_json listing_total(std::span<const DatFileEntry> entries,
                           std::span<const std::optional<std::uint64_t>> sizes) {
  // 64-bit sums, so that totals past 4 GiB don't wrap.
  std::uint64_t stored = 0;
  std::uint64_t expanded = 0;
  bool known = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    stored += entries[i].size;
    if (sizes[i]) {
      expanded += *sizes[i];
    } else {
      known = false;
    }
  }
  ordered_json total = {{"entries", entries.size()}, {"size", stored}};
  total["expanded"] = known ? ordered_json(expanded) : ordered_json(nullptr);
  return total;
}

ordered_json listing_json(const Archive& archive) {
  const DatDatabase& database = archive.database();
  const Directory& directory = database.directory();
  std::vector<std::optional<std::uint64_t>> sizes(directory.size());
  // Results are stored by entry index and the document is built afterwards, so the order in which
  // the pass reports entries doesn't matter. A slot left unset ends up as null.
  archive.pass({}, [&](const PassEntry& e) { sizes[e.index] = e.exact_size; });
  ordered_json entries = ordered_json::array();
  std::size_t k = 0;
  for (const DatFileEntry& entry : directory) {
    // `emplace_back()` appends a null that is filled in place, which saves copying a finished
    // item. `k` advances with the directory's iteration, which must therefore follow the same
    // order as `e.index`.
    fill_listed_entry(entries.emplace_back(), database, entry, sizes[k++]);
  }
  // This views the directory's entries, not the JSON array, so moving that array in the return
  // below doesn't affect the total.
  const std::span<const DatFileEntry> all(directory.begin(), directory.size());
  return {{"entries", std::move(entries)}, {"total", listing_total(all, sizes)}};
}

namespace {

// Hash maps iterate in no fixed order, so the keys are sorted as numbers before writing, and the
// same record gives the same text each time. `value` turns each mapped value into JSON.
template <class Map, class Value>
ordered_json table(const Map& map, Value&& value) {
  std::vector<std::uint32_t> keys;
  keys.reserve(map.size());
  for (const auto& [key, ignored] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  // Starts as an object so that an empty map prints as {} and not null.
  ordered_json out = ordered_json::object();
  for (const std::uint32_t key : keys) out[hex8(key)] = value(map.at(key));
  return out;
}

}  // namespace

ordered_json block_report_json(const BlockReport& report) {
  ordered_json out = ordered_json::object();
  report.for_each_field([&](const char* name, const auto& value) { out[name] = value; });
  return out;
}

ordered_json directory_report_json(const BlockReport& blocks, const DirectoryReport& directory,
                                   const std::vector<std::string>& record_notes) {
  ordered_json out = ordered_json::object();
  // `blocks` is passed too because the directory's findings draw on both reports.
  for_each_directory_field(blocks, directory, record_notes,
                           [&](const char* name, const auto& value) { out[name] = value; });
  return out;
}

ordered_json did_mapper_json(const DidMapper& record, const DidMapperRawTexts* raw) {
  auto as_id = [](std::uint32_t value) { return hex8(value); };
  auto as_name = [](const std::string& value) { return value; };
  ordered_json doc;
  doc["id"] = hex8(record.id);
  const auto tables = tables_of(record);
  doc["lead_bytes"] = ordered_json::object();
  // A separate loop before the tables, so that the lead bytes stand together ahead of them.
  for (const DidMapperTable& t : tables) doc["lead_bytes"][t.lead_byte_name] = t.lead_byte;
  for (const DidMapperTable& t : tables) {
    doc[t.name] = std::visit(
        [&](const auto* map) {
          // `t.map` holds a pointer to one of several map types, and the branch is picked per type
          // at compile time: id-to-id maps get hex values, the others their text.
          if constexpr (std::is_same_v<std::decay_t<decltype(*map)>,
                                       std::unordered_map<std::uint32_t, std::uint32_t>>) {
            return table(*map, as_id);
          } else {
            return table(*map, as_name);
          }
        },
        t.map);
    if (raw != nullptr && std::holds_alternative<const std::unordered_map<std::uint32_t, std::string>*>(t.map)) {
      // Each text's stored bytes in hex, beside its decoded form.
      const auto& stored = t.lead_byte_name == "client_name" ? raw->client_name_map : raw->server_name_map;
      doc[std::string(t.name) + "_raw"] = table(stored, [](const std::string& bytes) {
        return utils::hex_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      });
    }
  }
  return doc;
}

ordered_json check_json(const ArchiveCheck& found, const DatDatabase& database) {
  // An explicit array, so an archive with no damage gives [] and not null.
  ordered_json list = ordered_json::array();
  for (const ArchiveCheck::Damaged& one : found.damaged) {
    list.push_back({{"id", hex8(one.entry->id)},
                    {"type", type_name(database, one.entry->id)},
                    {"level", std::string(to_string(one.damage))},
                    {"error", escape_controls(one.reason.str())}});
  }
  return {{"entries", found.entries},
          {"damaged", std::move(list)},
          {"blocks", block_report_json(found.blocks)},
          {"directory", directory_report_json(found.blocks, found.directory, found.record_notes)}};
}

}  // namespace brackwater_tool
