/*
 * Checks that an archive's DID mapper records decode, carry their own ids and use all their bytes,
 * and totals their map sizes. run opens the archive, gathers the ids in ascending order and puts
 * them through check_record, which fetches a record and passes its bytes to decode_exact. With
 * more than one job, check_in_parallel shares the ids among threads through an atomic index and
 * joins their separate results once the threads have ended.
 */
#include "did_mapper_parity/run.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "brackwater_dat/brackwater_dat.hpp"

namespace did_mapper_parity {

using namespace brackwater_dat;
using utils::hex8;

void Summary::add(const DidMapper& record) {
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
  const DatKind kind = dat_kind_of(database.header());
  std::vector<std::uint32_t> ids;
  for (const DatFileEntry& entry : database.directory()) {
    if (DatFileType::from_id_in_dat(entry.id, kind) == DatFileType::DidMapper) {
      ids.push_back(entry.id);
    }
  }
  // This order decides which failure counts as the first, both in the plain loop and across
  // threads.
  std::sort(ids.begin(), ids.end());
  return ids;
}

Failure read_failure(std::uint32_t id, const DatError& error) {
  return {"read DidMapper 0x" + hex8(id) + ": " + error.display(), std::nullopt};
}

// Checks decoding, then the id, then the length, and the first check to fail names the failure: a
// record with a wrong id and leftover bytes reports only the id.
std::expected<DidMapper, Failure> decode_exact(std::uint32_t id,
                                               std::span<const std::uint8_t> bytes) {
  using Compared = std::pair<std::uint64_t, std::uint64_t>;
  ByteCursor cursor(bytes);
  auto record = DidMapper::read_le(cursor);
  if (!record) {
    return std::unexpected(Failure{"parse DidMapper 0x" + hex8(id) + " (" +
                                       std::to_string(bytes.size()) +
                                       " bytes): " + record.error().display(),
                                   std::nullopt});
  }
  if (record->id != id) {
    return std::unexpected(
        Failure{"DidMapper 0x" + hex8(id) + " self-id mismatch", Compared{record->id, id}});
  }
  // Decoding can succeed before the input is used up. A 120-byte record whose parse ends at 116
  // fails here, with 116 and 120 as the compared values.
  if (cursor.position() != bytes.size()) {
    return std::unexpected(Failure{"DidMapper 0x" + hex8(id) + " parser stopped at " +
                                       std::to_string(cursor.position()) + " of " +
                                       std::to_string(bytes.size()),
                                   Compared{cursor.position(), bytes.size()}});
  }
  return std::move(*record);
}

std::expected<DidMapper, Failure> check_record(const DatDatabase& database, std::uint32_t id) {
  const auto bytes = database.get_file(id);
  if (!bytes) return std::unexpected(read_failure(id, bytes.error()));
  return decode_exact(id, *bytes);
}

namespace {

// Checks the records of `ids` on `jobs` threads. Ids are handed out in order,
// and none past the smallest failing index found so far, so every id before
// the first failure in the run's order is checked.
Outcome check_in_parallel(const DatDatabase& database, const std::vector<std::uint32_t>& ids,
                          unsigned jobs) {
  // Each next++ is one atomic step, so no two threads take the same index. first_failure starts at
  // ids.size(), which means that nothing has failed.
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> first_failure = ids.size();
  // Failures have a slot per id and totals a slot per thread, both sized before the threads start,
  // so no two threads write the same element.
  std::vector<std::optional<Failure>> failures(ids.size());
  std::vector<Summary> partial(jobs);
  {
    // The threads are joined when this vector leaves the enclosing block, so failures and partial
    // are complete before they are read below.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < jobs; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = next++; i < ids.size() && i < first_failure; i = next++) {
          auto record = check_record(database, ids[i]);
          if (record) {
            partial[t].add(*record);
            continue;
          }
          failures[i] = std::move(record.error());
          std::size_t seen = first_failure;
          // Lowers first_failure to i only while i is smaller. A failed exchange reloads seen: for
          // i = 7, if another thread has just stored 4, the loop ends and 4 stays; if it stored 9,
          // the exchange is tried again.
          while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
          }
        }
      });
    }
  }
  if (first_failure < ids.size()) return std::move(*failures[first_failure]);
  Summary summary;
  for (const Summary& part : partial) {
    summary.records += part.records;
    summary.client_id += part.client_id;
    summary.client_name += part.client_name;
    summary.server_id += part.server_id;
    summary.server_name += part.server_name;
  }
  return summary;
}

}  // namespace

Outcome run(const std::optional<std::filesystem::path>& archive, std::string_view archive_name,
            unsigned jobs) {
  if (!archive) return Skipped{};
  const auto database = DatDatabase::open(*archive);
  if (!database) {
    return Failure{"open " + std::string(archive_name) + ": " + database.error().debug(),
                   std::nullopt};
  }
  const std::vector<std::uint32_t> ids = did_mapper_ids(*database);
  if (ids.empty()) {
    return Failure{"expected at least one DidMapper record in " + std::string(archive_name),
                   std::nullopt};
  }
  // A jobs value of 0 or 1 takes the plain loop below, so the parallel path has at least two
  // threads.
  if (jobs > 1) return check_in_parallel(*database, ids, jobs);
  Summary summary;
  for (const std::uint32_t id : ids) {
    const auto record = check_record(*database, id);
    if (!record) return record.error();
    summary.add(*record);
  }
  return summary;
}

}  // namespace did_mapper_parity
