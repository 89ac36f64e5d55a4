#pragma once
/// Entries written out as files, one per entry named by its 8-digit hex id,
/// into a folder, or a folder per type (as the mount shows them), with a DID
/// mapper record's JSON beside it where asked: what the tool's `extract` and
/// Python's `extractall` do. Conflicts are found before anything is written,
/// damaged entries are named and left out (or written as a lenient read gives
/// them), a file appears under its final name only whole, and nothing is
/// ever written through a link planted in the folder (`OutputFolder`).
///
///     auto done = brackwater_dat::writer::extract_entries(
///         archive, chosen, {.destination = "out", .by_type = true});
///     if (!done) return fail(done.error().message);
///     for (const auto& one : done->damaged) warn(one.reason.str());

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/threads.hpp"

namespace brackwater_dat::writer {

struct ExtractOptions {
  /// The folder written into, made with its parents where missing.
  std::filesystem::path destination;
  bool force = false;          ///< replace existing files (and a link where a type's folder goes)
  bool skip_existing = false;  ///< keep an existing file and go on (not with `force`)
  bool lenient = false;        ///< write what a lenient read gives of a damaged entry
  bool by_type = false;        ///< a folder per type: DidMapper/25000001
  bool times = true;           ///< each file stamped with its entry's time, as tar and unzip do
  /// Where set, `ID.json` beside each DID mapper record that decodes exactly,
  /// holding what this gives of it (the tool's `did-mapper --json`).
  std::function<std::string(const DidMapper&)> record_json;
  unsigned jobs = 1;  ///< threads reading and writing
  /// Stops between files: each thread finishes the file it writes (whole,
  /// under its final name) and takes no other.
  StopToken stop;
  std::function<void()> tick;  ///< as `PassOptions::tick`, to draw progress
  /// Told of each entry done, with the bytes written for it (0 for one left out).
  std::function<void(std::uint64_t)> step;
};

struct ExtractResult {
  std::size_t files = 0;    ///< files written (an entry's, and its JSON)
  std::size_t kept = 0;     ///< existing files kept, with `skip_existing`
  std::uint64_t bytes = 0;  ///< the entries' bytes written
  /// The damaged entries, in id order, each left out (or, `lenient`, written
  /// as a lenient read gives it); a record whose bytes are whole but that
  /// does not decode is written, its reason saying "(no .json written)".
  std::vector<ArchiveCheck::Damaged> damaged;
  bool stopped = false;  ///< `stop` was asked for before every entry was done
};

/// Why nothing, or not everything, was written: one line for a person
/// ("3 of 10 files already exist in out (0A000001, ...); nothing written.
/// --force replaces them, --skip-existing keeps them"), its paths as they are.
struct ExtractError {
  enum class Kind : std::uint8_t {
    Exists,  ///< a name is taken (files that exist, a link or file where a folder goes)
    Io,      ///< the system refused to make, open or write something
  };
  Kind kind = Kind::Io;
  std::string message;
};

/// Writes `entries` (of `archive`'s directory) out as `options` says.
std::expected<ExtractResult, ExtractError> extract_entries(const Archive& archive,
                                                           std::span<const DatFileEntry> entries,
                                                           const ExtractOptions& options);

}  // namespace brackwater_dat::writer
