#pragma once
/// What changed between two versions of an archive, entry by entry: the
/// comparison the tool's `diff` and the Python package's `diff` both make.
///
/// Damage is never a difference: an entry that a strict read refuses (or a DID
/// mapper record that does not decode exactly, whether or not its bytes
/// changed) on either side is reported as damaged on that side, unless the
/// comparison is lenient. Nor is damage a change: an id whose entry and stored
/// bytes are the same on both sides, damaged alike, is kept apart from the
/// ids that differ.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/selection.hpp"

namespace brackwater_dat::diff {

enum class Change : std::uint8_t {
  Added,     ///< only in the new archive
  Removed,   ///< only in the old archive
  Content,   ///< the expanded bytes differ
  Metadata,  ///< same expanded bytes; timestamp, version, flags or stored form differ
  Damaged,   ///< a strict read refuses it on one side or both
};

/// "added", "removed", "changed", "metadata", "damaged".
std::string_view to_string(Change change);

/// One key of a DID mapper table that was added, removed or changed. Values
/// are shown as `did-mapper --json` shows them (ids as 8 hex digits).
struct KeyChange {
  std::string table;  ///< "client_id_map", ...
  std::uint32_t key = 0;
  std::optional<std::string> old_value;  ///< none: added
  std::optional<std::string> new_value;  ///< none: removed
};

/// One id that differs.
struct EntryDiff {
  std::uint32_t id = 0;
  std::string type;  ///< the type's name in the new archive (or the old, if removed)
  Change change = Change::Content;
  std::optional<brackwater_dat::DatFileEntry> old_entry, new_entry;
  /// Content: the expanded sizes, and the first offset at which they differ.
  std::optional<std::uint64_t> old_size, new_size, first_difference;
  /// Metadata: the fields that differ ("timestamp", "version", "bit_flags",
  /// "stored" for the same bytes stored another way).
  std::vector<std::string> fields;
  /// Damaged: why each side's strict read (or a record's exact decode)
  /// refused it, where it did. Added or Removed: why the one side's did, if
  /// it did; such an id is damaged too.
  std::optional<std::string> old_damage, new_damage;
  /// Content of a DID mapper record: its keys that changed, table by table
  /// in the record's order, keys ascending.
  std::vector<KeyChange> keys;
};

struct Options {
  /// Only ids of these types (by each archive's kind); all when empty.
  std::vector<brackwater_dat::DatFileType> types;
  /// Only these ids, in ascending order, when given (`ids_on_either_side`
  /// gives them for a selection); none at all when the list is empty.
  std::optional<std::vector<std::uint32_t>> ids;
  /// Compare what lenient reads give instead of reporting damage.
  bool lenient = false;
  /// Threads sharing the two open archives.
  unsigned jobs = 1;
  /// Called once for every entry of either side, on any of the threads
  /// (for a progress count of the two sides' chosen entries); may be empty.
  std::function<void()> step;
  /// Called on the calling thread about every 100 ms while ids are compared,
  /// to draw progress; may be empty.
  std::function<void()> tick;
};

/// Whether `entry` carries damage on either side: a `Damaged` id, or an
/// added or removed one whose one side is damaged.
inline bool has_damage(const EntryDiff& entry) {
  return entry.old_damage.has_value() || entry.new_damage.has_value();
}

struct Result {
  std::uint64_t compared = 0;      ///< ids looked at (in either archive)
  std::vector<EntryDiff> entries;  ///< the ids that differ, ascending
  /// Ids the same on both sides (entry and stored bytes) and damaged alike on
  /// both, ascending: `Change::Damaged`, with the same reason on each side.
  /// Empty when the comparison is lenient.
  std::vector<EntryDiff> damaged_unchanged;
};

/// Compares every id of the two archives. Each side is read once, as its
/// check reads it (in file order, its block map made from the same reads
/// where it has none), for each entry's verdict and a digest of its stored
/// bytes (keyed afresh each time, so that no two files can be made to look
/// alike); only the ids whose stored bytes or storage flag differ are read
/// again, and expanded. Two files that hold the same bytes (compared a
/// piece at a time while the new side is read) are read only on that side:
/// what damage it finds is damage on both. The result is the same whatever
/// `options.jobs` is.
Result diff(const brackwater_dat::Archive& old_archive, const brackwater_dat::Archive& new_archive,
            const Options& options = {});

/// The ids `selection`'s ids and prefixes choose on either side, ascending,
/// for `Options::ids` (nothing when it names no ids: every id is compared);
/// or the patterns, as written, that choose no entry on either side.
std::expected<std::optional<std::vector<std::uint32_t>>, std::vector<std::string>>
ids_on_either_side(const brackwater_dat::Archive& old_archive,
                   const brackwater_dat::Archive& new_archive,
                   const brackwater_dat::Selection& selection);

}  // namespace brackwater_dat::diff
