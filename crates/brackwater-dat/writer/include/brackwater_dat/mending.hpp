#pragma once
/// Mending an archive, always into a new file (`write_archive`): `repair`
/// copies every entry the check finds sound, and `patch` copies every entry
/// but those it puts or removes. The archive read stays as it is.
///
///     auto archive = brackwater_dat::Archive::open("portal.dat", {.salvage = Salvage::Damaged});
///     auto repaired = brackwater_dat::writer::repair(*archive, "portal-repaired.dat");
///     if (!repaired) fail(repaired.error().message);
///     for (const auto& one : repaired->check.damaged) report(one.entry->id, one.reason);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/writer.hpp"

namespace brackwater_dat::writer {

struct RepairOptions {
  /// Threads for the check (0: `default_jobs`).
  unsigned jobs = 0;
  /// Also the entries of directory nodes the directory lost
  /// (`find_lost_entries`) that read sound from blocks no one owns.
  bool lost = false;
  bool force = false;  ///< replace an existing destination
  StopToken stop;
  /// Called on the calling thread while the check runs, to draw progress.
  std::function<void()> tick;
  /// Called after each entry checked, then after each entry written, with its size.
  std::function<void(std::uint64_t bytes)> step;
};

struct RepairResult {
  /// The source's check: its damaged entries are the ones left out.
  ArchiveCheck check;
  /// Entries written, each with its stored bytes, flags, time and version as they were.
  std::size_t kept = 0;
  /// Of those, the ids found in lost directory nodes, ascending.
  std::vector<std::uint32_t> recovered;
};

/// Writes to `destination` an archive of every entry of `source` that the
/// check finds sound (its stored bytes byte for byte: a compressed entry stays
/// compressed), with `source`'s header carried over. Damaged entries (bytes,
/// blocks or record) are left out and listed in the result's check.
std::expected<RepairResult, WriteError> repair(const Archive& source,
                                               const std::filesystem::path& destination,
                                               const RepairOptions& options = {});

/// A file to put into the new archive as entry `id`.
struct Put {
  std::uint32_t id = 0;
  std::filesystem::path file;
};

struct PatchOptions {
  std::vector<Put> put;
  std::vector<std::uint32_t> remove;
  /// Store each put file LRS-compressed (bit 0 of its flags set), not as it is.
  bool compress = false;
  /// The version of each put entry; otherwise the replaced entry's, or 1 for a new id.
  std::optional<std::uint32_t> version;
  bool force = false;  ///< replace an existing destination
  StopToken stop;
  /// Called after each entry written, with its stored size.
  std::function<void(std::uint64_t bytes)> step;
};

struct PatchResult {
  std::vector<std::uint32_t> replaced;  ///< put over an entry of the source, in id order
  std::vector<std::uint32_t> added;     ///< put under an id the source lacks
  std::vector<std::uint32_t> removed;   ///< left out as asked (ids the source has)
  std::size_t copied = 0;               ///< entries copied as stored
  /// Entries whose stored bytes could not be read (a chain that ends early,
  /// loops or leaves the file), left out, each with the reason.
  std::vector<std::pair<std::uint32_t, std::string>> left_out;
};

/// Writes to `destination` `source` with the puts and removals applied: every
/// other entry copied as stored (one whose stored bytes cannot be read is left
/// out and listed); a put entry gets the file's bytes (stored as
/// they are, or compressed), its modification time as its timestamp and the
/// version `options` says. Fails with `Invalid` where an id is put twice, put
/// and removed, or removed but not in `source`, and with `Source` where a file
/// cannot be read or holds 4 GiB or more.
std::expected<PatchResult, WriteError> patch(const Archive& source,
                                             const std::filesystem::path& destination,
                                             const PatchOptions& options);

}  // namespace brackwater_dat::writer
