/*
 * Does the tool's common work around an archive: finding and opening it, turning typed names and
 * ids into values, and putting errors, entries and records into text or JSON. open_archive reports
 * a failure itself and returns nothing, so a caller has only to stop. An id's type depends on the
 * archive's kind, which is why the functions that name or filter types need the open database.
 * Maps are sorted by key before they become JSON, so the output does not vary with hash order.
 */
#include "archive.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "output.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using utils::hex8;

namespace {

constexpr std::uint32_t kMagic = 0x5442;

// The magic at file position 320, when the file holds one.
std::optional<std::uint32_t> magic_of(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  std::array<std::uint8_t, 4> bytes{};
  // A file shorter than 324 bytes fails the read and yields no value.
  if (!in.seekg(DatHeader::kPosition) ||
      !in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    return std::nullopt;
  }
  return load_u32_le(bytes.data());
}

// Why opening failed, said so that a person can tell a damaged archive from a
// file that is no archive at all.
std::string open_failure(const std::filesystem::path& archive, const DatError& error) {
  // With a path error there may be no file to measure, so the checks below are passed over.
  if (error.kind() == DatError::Kind::PathError) return describe(error);
  std::error_code ignored;
  const auto size = std::filesystem::file_size(archive, ignored);
  const std::uint64_t header_end = DatHeader::kPosition + DatHeader::kSize;
  if (!ignored && size < header_end) {
    return printable(archive) + ": not a DAT archive (" + std::to_string(size) +
           " bytes, too short for a header)";
  }
  // A wrong magic is named as the cause only once opening has failed; an archive that opens
  // despite one gets just a warning from open_archive.
  if (const auto magic = magic_of(archive); magic && *magic != kMagic) {
    return printable(archive) + ": not a DAT archive (magic 0x" + hex8(*magic) + ", expected 0x" +
           hex8(kMagic) + "): " + describe(error);
  }
  return describe(error);
}

// Drops case, hyphens and underscores, so "did-mapper", "DID_MAPPER" and "DidMapper" all compare
// equal.
std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // The cast matters because tolower is undefined for negative char values.
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// Tries a path that differs from the library's default first, then portal.dat in the working
// directory, then whatever the library gave, which may be nothing.
std::optional<std::filesystem::path> default_archive() {
  // Anything but the library's default place came from the variable.
  const auto from_library = utils::get_portal_dat_path();
  if (from_library && *from_library != utils::default_portal_dat_path()) return from_library;
  std::error_code ignored;
  if (std::filesystem::exists("portal.dat", ignored)) return std::filesystem::path("portal.dat");
  return from_library;
}

std::optional<DatDatabase> open_archive(const std::filesystem::path& archive) {
  auto database = DatDatabase::open(archive);
  if (!database) {
    fail(open_failure(archive, database.error()));
    return std::nullopt;
  }
  // The magic alone does not stop the reading, but the user is told which kind the header was
  // taken for.
  if (const std::uint32_t magic = database->header().magic; magic != kMagic) {
    warn(printable(archive) + " has magic 0x" + hex8(magic) + ", not 0x" + hex8(kMagic) +
         "; reading it as kind " + std::string(to_string(dat_kind_of(database->header()))));
  }
  return std::move(*database);
}

// Adds the detail, position and file id to the message where the context has them. A caller that
// already names the file can leave the id out through with_file_id.
std::string describe(const DatError& error, bool with_file_id) {
  std::string out = error.display();
  // A reader error's own text already shows where it arose.
  if (error.kind() == DatError::Kind::BinRead) return out;
  const ErrorContext& context = error.context();
  if (!context.detail.empty()) out += " (" + context.detail + ")";
  if (context.position) out += " at 0x" + utils::hex(*context.position, 8);
  if (context.file_id && with_file_id) out += " in file " + hex8(*context.file_id);
  // Escaping comes last so that it covers the added detail as well.
  return escape_controls(out);
}

// Both sides are folded before they are compared, and an unknown name gives no value.
std::optional<DatFileType> parse_type(std::string_view name) {
  const std::string wanted = folded(name);
  for (const DatFileType type : DatFileType::all()) {
    if (folded(type.name()) == wanted) return type;
  }
  return std::nullopt;
}

std::string type_names() {
  std::string out;
  for (const DatFileType type : DatFileType::all()) {
    if (!out.empty()) out += ", ";
    out += type.name();
  }
  return out;
}

// Reads the text as hexadecimal with or without a prefix, so "25000001" means 0x25000001.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Eight digits are the most that fit 32 bits. A bare "0x" is empty by now and is refused.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // from_chars stops at the first character that is not a digit, so "12G4" would pass as 0x12
  // without the test of end.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Copies the entries of one type, or all of them when no type is given. The sort is not stable, so
// entries that share an id may come in either order.
std::vector<DatFileEntry> sorted_entries(const DatDatabase& database,
                                         std::optional<DatFileType> type) {
  const DatKind kind = dat_kind_of(database.header());
  std::vector<DatFileEntry> entries;
  entries.reserve(database.directory().size());
  for (const DatFileEntry& entry : database.directory()) {
    if (!type || DatFileType::from_id_in_dat(entry.id, kind) == *type) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  return entries;
}

std::string type_name(const DatDatabase& database, std::uint32_t id) {
  return std::string(DatFileType::from_id_in_dat(id, dat_kind_of(database.header())).name());
}

// Finds the size after expansion without expanding: a compressed entry states it in its first four
// stored bytes, so only those are read. A failed read gives no value.
std::optional<std::uint32_t> expanded_size(const DatDatabase& database, const DatFileEntry& entry) {
  if (!entry.is_compressed()) return entry.size;
  const auto head = database.read_file_data(entry.offset, std::min<std::uint32_t>(entry.size, 4));
  if (!head) return std::nullopt;
  return utils::lrs_declared_size(*head);
}

nlohmann::ordered_json entry_json(const DatDatabase& database, const DatFileEntry& entry,
                                  bool with_expanded) {
  nlohmann::ordered_json item;
  // Walking the layout makes the keys follow its field order, which ordered_json preserves.
  for_each_field(dat_file_entry_layout, entry,
                 [&](std::string_view name, std::uint32_t value, auto) {
                   // Positions, ids and flags read best in hexadecimal.
                   if (name == "id" || name == "offset" || name == "bit_flags") {
                     item[std::string(name)] = hex8(value);
                   } else {
                     item[std::string(name)] = value;
                   }
                 });
  item["type"] = type_name(database, entry.id);
  item["compressed"] = entry.is_compressed();
  // Optional because it costs a read from the archive for each compressed entry. A size that
  // cannot be found becomes null, so the key is still present.
  if (with_expanded) {
    const auto expanded = expanded_size(database, entry);
    item["expanded"] =
        expanded ? nlohmann::ordered_json(*expanded) : nlohmann::ordered_json(nullptr);
  }
  return item;
}

namespace {

template <class Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

nlohmann::ordered_json id_table(const std::unordered_map<std::uint32_t, std::uint32_t>& map) {
  nlohmann::ordered_json table = nlohmann::ordered_json::object();
  // Keys are sorted as numbers before they turn into text, and ordered_json keeps that order of
  // insertion.
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = hex8(map.at(key));
  return table;
}

nlohmann::ordered_json name_table(const std::unordered_map<std::uint32_t, std::string>& map) {
  nlohmann::ordered_json table = nlohmann::ordered_json::object();
  for (const std::uint32_t key : sorted_keys(map)) table[hex8(key)] = map.at(key);
  return table;
}

}  // namespace

// Lays out the whole record with its lead bytes apart from the four maps. An empty map still
// appears, as an empty object.
nlohmann::ordered_json did_mapper_json(const DidMapper& record) {
  nlohmann::ordered_json doc;
  doc["id"] = hex8(record.id);
  // nlohmann's JSON reads a list of pairs that each begin with a string as an object, not as an
  // array.
  doc["lead_bytes"] = {{"client_id", record.client_id_lead_byte},
                       {"client_name", record.client_name_lead_byte},
                       {"server_id", record.server_id_lead_byte},
                       {"server_name", record.server_name_lead_byte}};
  doc["client_id_map"] = id_table(record.client_id_map);
  doc["client_name_map"] = name_table(record.client_name_map);
  doc["server_id_map"] = id_table(record.server_id_map);
  doc["server_name_map"] = name_table(record.server_name_map);
  return doc;
}

}  // namespace brackwater_tool
