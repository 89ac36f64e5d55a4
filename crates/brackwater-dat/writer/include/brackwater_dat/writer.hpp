#pragma once
/// Writing a new archive: the one thing the reader never does. Given a header
/// to carry over and the entries to hold, it lays out an archive of the
/// format (every file's chain in consecutive blocks after the header's block,
/// in the order the entries are given; then the directory's nodes, as full as
/// a node allows, in id order; no free blocks) and writes it to a temporary file in the
/// destination's folder, which is flushed to the disk and then renamed: a
/// failure or a stop leaves nothing under the destination's name.
///
///     std::vector<brackwater_dat::DatFileEntry> entries = ...;  // id, flags, time, version, size
///     auto written = brackwater_dat::writer::write_archive(
///         "new.dat", old.header(), entries,
///         [&](const brackwater_dat::DatFileEntry& e, std::vector<std::uint8_t>& out) {
///           return fetch_stored_bytes(e, out);  // exactly e.size bytes
///         });
///     if (!written) fail(written.error().message);  // "new.dat: exists (--force replaces it)"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/threads.hpp"

namespace brackwater_dat::writer {

/// Why an archive was not written. The message is one line that names the
/// destination where it is at fault.
struct WriteError {
  enum class Kind : std::uint8_t {
    Exists,   ///< the destination exists and was not to be replaced
    Io,       ///< making, writing, flushing or renaming the file failed
    Stopped,  ///< a stop was requested
    Source,   ///< the stored bytes of an entry could not be had
    Invalid,  ///< what was asked cannot be an archive (ids twice, past 4 GiB, a bad block size)
  };
  Kind kind = Kind::Io;
  std::string message;
};

/// Fills `out` with exactly `entry.size` stored bytes of `entry` (as they are
/// to lie in the new archive: compressed where its flags say so), or says in
/// one line why it cannot. `entry` is as it was given (its offset the
/// caller's); they are asked for in the order given.
using StoredBytes = std::function<std::expected<void, std::string>(
    const DatFileEntry& entry, std::vector<std::uint8_t>& out)>;

struct WriteOptions {
  /// Replace a destination that exists; refused otherwise.
  bool force = false;
  /// Once requested, the write ends soon with `Stopped`, leaving no file.
  StopToken stop;
  /// Called after each entry's bytes are written, with its stored size.
  std::function<void(std::uint64_t bytes)> step;
  /// An entry whose stored bytes cannot be had is left out (and listed)
  /// instead of failing the write with `Source`.
  bool leave_out_unreadable = false;
};

/// What a write did.
struct Written {
  std::size_t written = 0;  ///< entries the archive holds
  /// With `leave_out_unreadable`: the entries left out, in the order given,
  /// each with why its stored bytes could not be had.
  std::vector<std::pair<std::uint32_t, std::string>> left_out;
};

/// Whether every field but the offset is zero: such an entry reads back as
/// 24 zero bytes, which a reader takes for a zeroed (lost) entry.
bool reads_as_zeroed(const DatFileEntry& entry);

/// Writes an archive of `entries` (each id once; `offset` is the caller's,
/// `size` the stored size; their chains laid out in the order given, the
/// directory in id order) with `header`'s fields, except those
/// the layout sets: `file_size`, `root_offset` and the free list (none). The
/// block size is `header.block_size` (at least 8). Fails with `Invalid` for
/// an id given twice and an entry that `reads_as_zeroed`. Memory: one entry's
/// stored bytes and a buffer of 1 MiB, beside the directory.
std::expected<Written, WriteError> write_archive(const std::filesystem::path& destination,
                                                 const DatHeader& header,
                                                 std::vector<DatFileEntry> entries,
                                                 const StoredBytes& stored,
                                                 const WriteOptions& options = {});

/// The 80 bytes of a header, as the reader reads them at byte 320.
std::vector<std::uint8_t> encode_header(const DatHeader& header);
/// The 1716 bytes of a directory node: its 62 branch slots (0 where unused),
/// its entry count and up to 61 entries, zeros after them. `count` is written
/// as given (the entries' own count unless a caller wants another).
std::vector<std::uint8_t> encode_node(
    const std::array<std::uint32_t, DatDatabase::kBranchSlots>& branches,
    std::span<const DatFileEntry> entries, std::uint32_t count);

}  // namespace brackwater_dat::writer
