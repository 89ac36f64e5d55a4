/*
 * Walks an archive's directory, decodes the records whose ids map to the DidMapper type, and adds
 * up the sizes of their four maps. A failed check returns at once, so a Summary comes back only
 * when the selected records were all read, decoded, matched by id and consumed to the last byte.
 * The result is a variant, and printing is left to the caller.
 */
#include "did_mapper_parity_run.hpp"

#include <algorithm>
#include <vector>

#include "brackwater_dat/brackwater_dat.hpp"

namespace did_mapper_parity {

using namespace brackwater_dat;
using utils::hex8;

std::string Summary::line() const {
  return "Parsed " + std::to_string(records) +
         " DidMapper records. Totals: client_id=" + std::to_string(client_id) +
         ", client_name=" + std::to_string(client_name) +
         ", server_id=" + std::to_string(server_id) +
         ", server_name=" + std::to_string(server_name);
}

Outcome run(const std::optional<std::filesystem::path>& archive) {
  if (!archive) return Skipped{};
  const auto database = DatDatabase::open(*archive);
  if (!database) return Failure{"open portal.dat: " + database.error().debug(), std::nullopt};

  // The type of an id is looked up together with the archive's kind, so the kind has to be read
  // from the header before the directory is filtered.
  const DatKind kind = dat_kind_of(database->header());
  std::vector<std::uint32_t> ids;
  for (const DatFileEntry& entry : database->directory()) {
    if (DatFileType::from_id_in_dat(entry.id, kind) == DatFileType::DidMapper) {
      ids.push_back(entry.id);
    }
  }
  // With the ids sorted, the failure returned is the one with the lowest id, whatever order the
  // directory lists them in.
  std::sort(ids.begin(), ids.end());
  // Without this check an empty selection would skip the loop and return a Summary of zeros as a
  // success.
  if (ids.empty()) {
    return Failure{"expected at least one DidMapper record in portal.dat", std::nullopt};
  }

  Summary summary;
  summary.records = ids.size();
  for (const std::uint32_t id : ids) {
    const auto bytes = database->get_file(id);
    if (!bytes) {
      return Failure{"read DidMapper 0x" + hex8(id) + ": " + bytes.error().display(), std::nullopt};
    }
    ByteCursor cursor(*bytes);
    const auto record = DidMapper::read_le(cursor);
    if (!record) {
      return Failure{"parse DidMapper 0x" + hex8(id) + " (" + std::to_string(bytes->size()) +
                         " bytes): " + record.error().display(),
                     std::nullopt};
    }
    if (record->id != id) {
      return Failure{"DidMapper 0x" + hex8(id) + " self-id mismatch",
                     std::pair<std::uint64_t, std::uint64_t>{record->id, id}};
    }
    // Decoding can succeed and still leave bytes over: a cursor at 90 in a record of 96 fails here
    // with the pair {90, 96}.
    if (cursor.position() != bytes->size()) {
      return Failure{"DidMapper 0x" + hex8(id) + " parser stopped at " +
                         std::to_string(cursor.position()) + " of " + std::to_string(bytes->size()),
                     std::pair<std::uint64_t, std::uint64_t>{cursor.position(), bytes->size()}};
    }
    summary.client_id += record->client_id_map.size();
    summary.client_name += record->client_name_map.size();
    summary.server_id += record->server_id_map.size();
    summary.server_name += record->server_name_map.size();
  }
  return summary;
}

}  // namespace did_mapper_parity
