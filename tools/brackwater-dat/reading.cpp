// cat and did-mapper: one file's bytes, or one DID mapper record's tables,
// read strictly unless asked otherwise.

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "archive.hpp"
#include "commands.hpp"
#include "did_mapper_parity/run.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

template <class Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

ordered_json id_table(const std::unordered_map<std::uint32_t, std::uint32_t>& map) {
  ordered_json table = ordered_json::object();
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = hex8(map.at(key));
  return table;
}

ordered_json name_table(const std::unordered_map<std::uint32_t, std::string>& map) {
  ordered_json table = ordered_json::object();
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = map.at(key);
  return table;
}

}  // namespace

int cat(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool lenient) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const auto exact = database->get_file_exact(id);
  if (exact) {
    out.bytes(*exact);
    return 0;
  }
  if (!lenient || exact.error().kind() == DatError::Kind::NotFound) {
    return fail(describe(exact.error()));
  }
  const auto bytes = database->get_file(id);
  if (!bytes) return fail(describe(bytes.error()));
  warn("writing what could be read: " + describe(exact.error()));
  out.bytes(*bytes);
  return 1;
}

int did_mapper(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool json) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  if (database->directory().find(id) == nullptr) {
    return fail(DatError(DatError::NotFound{id}).display());
  }
  const auto type = DatFileType::from_id_in_dat(id, dat_kind_of(database->header()));
  if (type != DatFileType::DidMapper) {
    return fail(hex8(id) + " is " + std::string(type.name()) + ", not a DID mapper");
  }
  const auto bytes = database->get_file_exact(id);
  if (!bytes) return fail(did_mapper_parity::read_failure(id, bytes.error()).message);
  const auto record = did_mapper_parity::decode_exact(id, *bytes);
  if (!record) return fail(record.error().message);

  const std::pair<const char*, std::uint8_t> lead_bytes[] = {
      {"client_id", record->client_id_lead_byte},
      {"client_name", record->client_name_lead_byte},
      {"server_id", record->server_id_lead_byte},
      {"server_name", record->server_name_lead_byte},
  };
  const std::pair<const char*, ordered_json> tables[] = {
      {"client_id_map", id_table(record->client_id_map)},
      {"client_name_map", name_table(record->client_name_map)},
      {"server_id_map", id_table(record->server_id_map)},
      {"server_name_map", name_table(record->server_name_map)},
  };
  if (json) {
    ordered_json doc;
    doc["id"] = hex8(record->id);
    for (const auto& [name, lead] : lead_bytes) doc["lead_bytes"][name] = lead;
    for (const auto& [name, table] : tables) doc[name] = table;
    out.line(doc.dump(2));
    return 0;
  }
  out.line("id " + hex8(record->id) + ", " + std::to_string(bytes->size()) + " bytes");
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    const auto& [name, table] = tables[t];
    out.line(std::string(name) + " (" + std::to_string(table.size()) + " entries, lead byte " +
             std::to_string(lead_bytes[t].second) + ")");
    for (const auto& [key, value] : table.items()) {
      out.line("  " + key + "  " + escape_controls(value.get<std::string>()));
    }
  }
  return 0;
}

}  // namespace brackwater_tool
