#pragma once
/// The DID mapper parity run as a function that returns its outcome, so that
/// the check executable, the command-line tool and the tests share one copy of
/// its steps and messages.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"

namespace brackwater_dat::parity {

/// The line printed when no archive is found.
inline constexpr std::string_view kSkipLine = "Skipping DidMapper parity: portal.dat not found";

/// No archive was found; nothing was opened.
struct Skipped {};

/// Every selected record decoded exactly.
struct Summary {
  std::uint64_t records = 0;
  std::uint64_t client_id = 0;
  std::uint64_t client_name = 0;
  std::uint64_t server_id = 0;
  std::uint64_t server_name = 0;

  /// Adds one record's four table sizes.
  void add(const brackwater_dat::DidMapper& record);

  /// "Parsed N DidMapper records. Totals: client_id=..., client_name=..., server_id=...,
  /// server_name=..."
  std::string line() const;
};

/// The first broken expectation: its message and, for the self-id and
/// consumption checks, the two values compared (actual first, expected second).
struct Failure {
  std::string message;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> compared;
  /// The values compared are file ids (the self-id check), which a person
  /// reads in hex.
  bool compared_ids = false;
};

using Result = std::variant<Skipped, Summary, Failure>;

/// Runs the parity steps on the archive at `archive` (skipped when absent):
/// open it, select every DID mapper id for the archive's kind, and fetch,
/// decode and check each record in ascending id order, stopping at the first
/// failure. Prints nothing. `archive_name` is how the messages name the
/// archive ("open portal.dat: ..."). With `jobs` above 1 the records are
/// checked on that many threads sharing the open archive, with the same
/// outcome: where several records fail, the failure of the smallest id.
Result run(const std::optional<std::filesystem::path>& archive,
           std::string_view archive_name = "portal.dat", unsigned jobs = 1);

/// How a caller follows a long run: `step` once for every record checked (on
/// any thread), `tick` on the calling thread about every 100 ms.
struct RunProgress {
  std::function<void()> step;
  std::function<void()> tick;
};

/// The run's steps after opening, on an archive already open.
Result run(const brackwater_dat::DatDatabase& database, std::string_view archive_name,
           unsigned jobs = 1, const RunProgress& progress = {});

/// The ids the run selects from an open archive: every DID mapper id for the
/// archive's kind, in ascending order.
std::vector<std::uint32_t> did_mapper_ids(const brackwater_dat::DatDatabase& database);

/// The run's steps for one record whose bytes are in hand (the library's
/// `decode_did_mapper_exact`, as a `Failure`): it must decode,
/// carry `id` as its own id, and account for every byte. Returns the record, or
/// the failure with the run's message.
std::expected<brackwater_dat::DidMapper, Failure> decode_exact(std::uint32_t id,
                                                               std::span<const std::uint8_t> bytes);

/// The run's message for a record whose fetch failed ("read DidMapper 0x...: ").
Failure read_failure(std::uint32_t id, const brackwater_dat::DatError& error);

/// The run's steps for one id: fetch it with `get_file`, then `decode_exact`.
std::expected<brackwater_dat::DidMapper, Failure> check_record(
    const brackwater_dat::DatDatabase& database, std::uint32_t id);

}  // namespace brackwater_dat::parity
