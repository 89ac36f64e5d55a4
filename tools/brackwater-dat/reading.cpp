// cat and did-mapper: one file's bytes, or one DID mapper record's tables,
// read strictly unless asked otherwise.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "archive.hpp"
#include "commands.hpp"
#include "did_mapper_parity/run.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {}  // namespace

int cat(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool lenient) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  const auto exact = database->get_file_exact(id);
  if (exact) {
    out.bytes(*exact);
    return 0;
  }
  // A missing entry has no bytes to recover, so the lenient read is tried for the other kinds of
  // error alone.
  if (!lenient || exact.error().kind() == DatError::Kind::NotFound) {
    return fail(describe(exact.error()));
  }
  const auto bytes = database->get_file(id);
  if (!bytes) return fail(describe(bytes.error()));
  warn("writing what could be read: " + describe(exact.error()));
  out.bytes(*bytes);
  // The status stays 1 although bytes were written, so that a script can tell a partial result
  // from an exact one.
  return 1;
}

int did_mapper(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool json) {
  const auto database = open_archive(archive);
  if (!database) return 1;
  // Looked up before the type is asked for, because the type is worked out from the id and the
  // archive kind and says nothing about whether the entry exists.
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

  const ordered_json doc = did_mapper_json(*record);
  if (json) {
    out.line(doc.dump(2));
    return 0;
  }
  out.line("id " + hex8(record->id) + ", " + std::to_string(bytes->size()) + " bytes");
  // Each name serves twice: client_id selects the table client_id_map and, inside lead_bytes, the
  // field client_id. Both must match the names that did_mapper_json writes.
  for (const char* section : {"client_id", "client_name", "server_id", "server_name"}) {
    const std::string table = std::string(section) + "_map";
    out.line(table + " (" + std::to_string(doc[table].size()) + " entries, lead byte " +
             std::to_string(doc["lead_bytes"][section].get<unsigned>()) + ")");
    for (const auto& [key, value] : doc[table].items()) {
      // Ids and names alike are JSON strings here, since did_mapper_json turns ids into hex text,
      // so one conversion serves the four tables.
      out.line("  " + key + "  " + escape_controls(value.get<std::string>()));
    }
  }
  return 0;
}

}  // namespace brackwater_tool
