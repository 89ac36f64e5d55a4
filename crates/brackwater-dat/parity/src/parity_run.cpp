/*
 * Checks that the DID mapper records of an archive decode exactly, and totals their table sizes.
 * Control runs from a path, through the opened database and the ids selected from it, to one pass
 * whose visits may run on several threads. Each visit writes only its own slot of a shared results
 * list, and the list is read once the pass has returned. Fetch and decode errors become a
 * `Failure` by the same helpers that the single-record check uses, so both give the same messages.
 */
#include "brackwater_dat/parity_run.hpp"

#include <algorithm>
#include <vector>

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::parity {

using namespace brackwater_dat;
using utils::hex8;

void Summary::add(const DidMapper& record) {
  // Counts the record even when its four tables are empty.
  ++records;
  client_id += record.client_id_map.size();
  client_name += record.client_name_map.size();
  server_id += record.server_id_map.size();
  server_name += record.server_name_map.size();
}

std::string Summary::line() const {
  return "Parsed " + std::to_string(records) +
         " DidMapper records. Totals: client_id=" + std::to_string(client_id) +
         ", client_name=" + std::to_string(client_name) +
         ", server_id=" + std::to_string(server_id) +
         ", server_name=" + std::to_string(server_name);
}

std::vector<std::uint32_t> did_mapper_ids(const DatDatabase& database) {
  std::vector<std::uint32_t> ids;
  for (const DatFileEntry& entry : entries_in_id_order(database, DatFileType::DidMapper)) {
    ids.push_back(entry.id);
  }
  return ids;
}

Failure read_failure(std::uint32_t id, const DatError& error) {
  return {"read DidMapper 0x" + hex8(id) + ": " + error.display(), std::nullopt};
}

std::expected<DidMapper, Failure> decode_exact(std::uint32_t id,
                                               std::span<const std::uint8_t> bytes) {
  auto record = decode_did_mapper_exact(id, bytes);
  if (!record) {
    // The flag is set only for a self-id mismatch; the two values of a consumption failure are
    // byte counts and stay unflagged.
    return std::unexpected(Failure{record.error().message, record.error().compared,
                                   record.error().kind == DidMapperError::Kind::SelfId});
  }
  return std::move(*record);
}

std::expected<DidMapper, Failure> check_record(const DatDatabase& database, std::uint32_t id) {
  const auto bytes = database.get_file(id);
  if (!bytes) return std::unexpected(read_failure(id, bytes.error()));
  return decode_exact(id, *bytes);
}

Result run(const std::optional<std::filesystem::path>& archive, std::string_view archive_name,
           unsigned jobs) {
  // No path is a skip, while a path that does not open is a failure.
  if (!archive) return Skipped{};
  const auto database = DatDatabase::open(*archive);
  if (!database) {
    return Failure{"open " + std::string(archive_name) + ": " + database.error().debug(),
                   std::nullopt};
  }
  return run(*database, archive_name, jobs);
}

Result run(const DatDatabase& database, std::string_view archive_name, unsigned jobs,
           const RunProgress& progress) {
  const std::vector<std::uint32_t> ids = did_mapper_ids(database);
  // An archive without such records fails rather than passing with zero totals.
  if (ids.empty()) {
    return Failure{"expected at least one DidMapper record in " + std::string(archive_name),
                   std::nullopt};
  }
  // Each record's counts or failure, by index (ascending id), read by the
  // library's one pass: fetched leniently, decoded exactly. Where several
  // fail, the smallest id's failure is the outcome, as with one thread.
  std::vector<std::expected<Summary, Failure>> checked(ids.size());
  const PassOptions pass{.ids = ids,
                         .gives = PassGives::Expanded,
                         .lenient = true,
                         .jobs = jobs,
                         .tick = progress.tick};
  for_each_entry(database, pass, [&](const PassEntry& e) {
    // Calling an empty `std::function` throws, and `step` is optional.
    if (progress.step) progress.step();
    std::expected<DidMapper, Failure> record = std::unexpected(Failure{});
    if (e.record != nullptr) {
      record = *e.record;  // strict bytes, decoded exactly: what a lenient fetch decodes to
    } else if (e.lenient_error) {
      record = std::unexpected(read_failure(e.entry->id, *e.lenient_error));
    } else {
      // Reached by sound bytes that did not decode, where decoding again yields the message, and
      // by damaged bytes the lenient read still expanded, which pass if they decode exactly.
      record = decode_exact(e.entry->id, e.bytes);  // what the lenient fetch gave
    }
    if (!record) {
      checked[e.index] = std::unexpected(std::move(record.error()));
      return;
    }
    // A slot holds one record's counts: 3 client ids and 2 client names give records=1,
    // client_id=3, client_name=2.
    checked[e.index] = Summary{};
    checked[e.index]->add(*record);
  });
  const auto failed = std::find_if(checked.begin(), checked.end(),
                                   [](const auto& one) { return !one.has_value(); });
  const std::size_t stop = static_cast<std::size_t>(failed - checked.begin());
  // With failures at indexes 2 and 5, `stop` is 2; with none it equals `ids.size()`. The sum below
  // must follow this return, since it reads each slot as a value.
  if (stop < ids.size()) return std::move(checked[stop].error());
  Summary summary;
  for (const auto& one : checked) {
    summary.records += one->records;
    summary.client_id += one->client_id;
    summary.client_name += one->client_name;
    summary.server_id += one->server_id;
    summary.server_name += one->server_name;
  }
  return summary;
}

}  // namespace brackwater_dat::parity
