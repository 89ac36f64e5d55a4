#pragma once
// The DID mapper parity run as a function that returns its outcome, so that
// the check executable, the unit tests and the command-line tool share it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace did_mapper_parity {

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

  /// "Parsed N DidMapper records. Totals: client_id=..., client_name=..., server_id=...,
  /// server_name=..."
  std::string line() const;
};

/// The first broken expectation: its message and, for the self-id and
/// consumption checks, the two values compared (actual first, expected second).
struct Failure {
  std::string message;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> compared;
};

using Outcome = std::variant<Skipped, Summary, Failure>;

/// Runs the parity steps on the archive at `archive` (skipped when absent):
/// open it, select every DID mapper id for the archive's kind, and fetch,
/// decode and check each record in ascending id order, stopping at the first
/// failure. Prints nothing.
Outcome run(const std::optional<std::filesystem::path>& archive);

}  // namespace did_mapper_parity
