/*
 * Implements subcommands that read an archive and print to standard output, as aligned text or,
 * for some, as JSON. Those that show archive contents open it through `open_archive`, give up with
 * status 1 if that fails, and print what the header, directory or a file's bytes hold. Nothing is
 * kept between calls, and the return value serves as the exit status. Records held in hash maps
 * pass through sorting helpers first, so the same record prints in the same order each time.
 */
#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "did_mapper_parity/run.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

// Writes two digits per byte, high half first and without separators: the bytes 0x0A 0xFF give
// `0AFF`, and no bytes give an empty string.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// A hash map's iteration order is unspecified, so the keys are copied out and sorted.
template <class Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// `ordered_json` keeps insertion order, so adding the keys sorted is what makes the table ascend.
// Ids become hex strings on both sides.
ordered_json id_table(const std::unordered_map<std::uint32_t, std::uint32_t>& map) {
  ordered_json table = ordered_json::object();
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = hex8(map.at(key));
  return table;
}

// Same layout as `id_table` with the names left as they are, so the values of both kinds of table
// are strings; the text output of `did_mapper` depends on that.
ordered_json name_table(const std::unordered_map<std::uint32_t, std::string>& map) {
  ordered_json table = ordered_json::object();
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = map.at(key);
  return table;
}

}  // namespace

int info(const std::filesystem::path& archive, bool json) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const DatHeader& h = database->header();
  // Both output forms walk this one array, so a field added here appears in each, at the same
  // position. The names double as JSON keys.
  const std::pair<const char*, std::uint32_t> fields[] = {
      {"magic", h.magic},
      {"block_size", h.block_size},
      {"file_size", h.file_size},
      {"dataset", h.dataset},
      {"subset", h.subset},
      {"free_head", h.free_head},
      {"free_tail", h.free_tail},
      {"free_count", h.free_count},
      {"root_offset", h.root_offset},
      {"new_lru", h.new_lru},
      {"old_lru", h.old_lru},
      {"use_lru", h.use_lru},
      {"master_map_id", h.master_map_id},
      {"engine_version", h.engine_version},
      {"game_version", h.game_version},
      {"version_minor", h.version_minor},
  };
  const std::string kind(to_string(dat_kind_of(h)));
  if (json) {
    ordered_json out;
    for (const auto& [name, value] : fields) out[name] = value;
    out["version_string"] = hex_bytes(h.version_string);
    out["kind"] = kind;
    out["entries"] = database->directory().size();
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  for (const auto& [name, value] : fields) {
    std::printf("%-16s %10u  0x%s\n", name, value, hex8(value).c_str());
  }
  std::printf("%-16s %s\n", "version_string", hex_bytes(h.version_string).c_str());
  std::printf("%-16s %s\n", "kind", kind.c_str());
  std::printf("%-16s %zu\n", "entries", database->directory().size());
  return 0;
}

// A type filter is applied by `sorted_entries`, so both output forms see the same entries in the
// same order.
int ls(const std::filesystem::path& archive, const Listing& listing) {
  std::optional<DatFileType> type;
  if (listing.type) {
    // Resolved before the archive is opened, so an unknown type name is reported without touching
    // the file.
    type = parse_type(*listing.type);
    if (!type) return fail("unknown file type '" + *listing.type + "'");
  }
  const auto database = open_archive(archive);
  if (!database) return 1;
  const DatKind kind = dat_kind_of(database->header());
  const auto entries = sorted_entries(*database, type);
  if (listing.json) {
    // Started as an array so that a listing with no entries prints `[]` and not `null`.
    ordered_json out = ordered_json::array();
    for (const DatFileEntry& e : entries) {
      out.push_back({{"id", hex8(e.id)},
                     {"type", DatFileType::from_id_in_dat(e.id, kind).name()},
                     {"size", e.size},
                     {"compressed", e.is_compressed()},
                     {"offset", hex8(e.offset)},
                     {"bit_flags", hex8(e.bit_flags)},
                     {"timestamp", e.timestamp},
                     {"version", e.version}});
    }
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  for (const DatFileEntry& e : entries) {
    // The temporary strings behind the `c_str()` calls live until `printf` returns, so the
    // pointers must not be stored in variables first.
    std::printf("%s  %-12s %10u  %-10s  %s\n", hex8(e.id).c_str(),
                std::string(DatFileType::from_id_in_dat(e.id, kind).name()).c_str(), e.size,
                e.is_compressed() ? "compressed" : "stored", hex8(e.offset).c_str());
  }
  return 0;
}

int cat(const std::filesystem::path& archive, std::uint32_t id, bool force) {
  // Tested before the archive is opened, as the answer depends on the terminal and the flag alone.
  if (!force && ::isatty(STDOUT_FILENO)) {
    return fail("refusing to write binary data to a terminal (redirect it, or use --force)");
  }
  const auto database = open_archive(archive);
  if (!database) return 1;
  const auto bytes = database->get_file(id);
  if (!bytes) return fail(bytes.error().display());
  // An unformatted write of a known length, so zero bytes in the file go out like any others.
  std::cout.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
  // Flushed before the stream is tested; otherwise a full disk or closed pipe might show itself
  // only after status 0 had been returned.
  std::cout.flush();
  return std::cout ? 0 : fail("cannot write to standard output");
}

// Builds the JSON object in either mode, and the text form then reads its tables back from it, so
// both show the same content in the same order.
int did_mapper(const std::filesystem::path& archive, std::uint32_t id, bool json) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const auto bytes = database->get_file(id);
  if (!bytes) return fail(bytes.error().display());
  // The raw bytes must decode exactly as a record for this id; if not, the decoder's message is
  // printed and no part of the record is.
  const auto record = did_mapper_parity::decode_exact(id, *bytes);
  if (!record) return fail(record.error().message);
  ordered_json out;
  out["id"] = hex8(record->id);
  out["lead_bytes"] = {{"client_id", record->client_id_lead_byte},
                       {"client_name", record->client_name_lead_byte},
                       {"server_id", record->server_id_lead_byte},
                       {"server_name", record->server_name_lead_byte}};
  out["client_id_map"] = id_table(record->client_id_map);
  out["client_name_map"] = name_table(record->client_name_map);
  out["server_id_map"] = id_table(record->server_id_map);
  out["server_name_map"] = name_table(record->server_name_map);
  if (json) {
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  std::printf("id %s, %llu bytes\n", hex8(record->id).c_str(),
              static_cast<unsigned long long>(bytes->size()));
  for (const char* table :
       {"client_id_map", "client_name_map", "server_id_map", "server_name_map"}) {
    // Cutting the 4 characters of `_map` turns a table's name into its lead byte's key:
    // `client_id_map` becomes `client_id`. The keys set above must keep this pairing, or the
    // lookup yields a null and `get` throws.
    std::printf("%s (%zu entries, lead byte %u)\n", table, out[table].size(),
                out["lead_bytes"][std::string(table).substr(0, std::string(table).size() - 4)]
                    .get<unsigned>());
    for (const auto& [key, value] : out[table].items()) {
      std::printf("  %s  %s\n", key.c_str(), value.get<std::string>().c_str());
    }
  }
  return 0;
}

// The outcome holds either a summary or a failure, so once the first test fails the `std::get`
// below cannot throw. Failure text goes to standard output here, and the status tells the two
// apart.
int verify(const std::filesystem::path& archive) {
  const auto outcome = did_mapper_parity::run(archive);
  if (const auto* summary = std::get_if<did_mapper_parity::Summary>(&outcome)) {
    std::cout << summary->line() << '\n';
    return 0;
  }
  const auto& failure = std::get<did_mapper_parity::Failure>(outcome);
  std::cout << failure.message << '\n';
  // The two values are present just for failures that came from comparing something.
  if (failure.compared) {
    std::cout << "  actual " << failure.compared->first << ", expected " << failure.compared->second
              << '\n';
  }
  return 1;
}

}  // namespace brackwater_tool
