#pragma once
/// `check`: the block map of the whole archive and every entry's verdict,
/// from one read of the archive.
///
///     const brackwater_dat::ArchiveCheck found = brackwater_dat::check_archive(database, {.jobs = 4});
///     for (const auto& one : found.damaged) report(one.entry->id, one.reason);
///     if (found.blocks.claims != 0) report_map(found.blocks);

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/directory_check.hpp"
#include "brackwater_dat/judge.hpp"

namespace brackwater_dat {

/// What `check` finds: the block map (`check_blocks`), and every entry's
/// verdict from the pass given it.
struct ArchiveCheck {
  /// A damaged entry as the check lists it: the judge's level and its one
  /// line of reason (the verdict's own, shared), without the error values
  /// behind them, so that a million damaged entries stay cheap to hold.
  struct Damaged {
    const DatFileEntry* entry = nullptr;
    Damage damage = Damage::None;
    SharedText reason;
  };
  std::size_t entries = 0;       ///< entries looked at
  std::vector<Damaged> damaged;  ///< in ascending id order
  BlockReport blocks;
  /// The directory's notes (`check_directory`).
  DirectoryReport directory;
  /// Notes on records that decode exactly but list a key more than once
  /// ("DidMapper 0x25000002 lists client_id_map key 0x00000005 twice; the
  /// last value is read"), in id order.
  std::vector<std::string> record_notes;
  /// No damage anywhere: no entry, no range claimed twice, no directory node
  /// left out.
  bool sound() const { return damaged.empty() && blocks.claims == 0 && directory.damage.empty(); }
};
/// The directory's notes, then "... and N more" where it kept fewer than it
/// found, then `record_notes`: the lines every face shows.
std::vector<std::string> directory_notes(const DirectoryReport& directory,
                                         const std::vector<std::string>& record_notes);

/// The directory's findings as every face shows them, field by field: calls
/// `field(name, value)` with "misplaced" (a `std::uint64_t`: the entries that
/// point where no chain can start), "left_out" (a `std::size_t`: the nodes a
/// salvaging open left out, named first in "damage"), "damage" (the nodes
/// left out or damaged, then those entries' texts), "lost" (what the nodes the directory lost still
/// hold: `DirectoryReport::lost`) and "notes" (the
/// directory's, then `record_notes`; each a `std::vector<std::string>`).
template <class Field>
void for_each_directory_field(const BlockReport& blocks, const DirectoryReport& directory,
                              const std::vector<std::string>& record_notes, Field&& field) {
  std::vector<std::string> damage = directory.damage;
  for (const MisplacedEntry& entry : blocks.misplaced) damage.push_back(entry.text());
  if (blocks.misplaced_count > blocks.misplaced.size()) {
    damage.push_back("... and " + std::to_string(blocks.misplaced_count - blocks.misplaced.size()) +
                     " more");
  }
  field("misplaced", blocks.misplaced_count);
  field("left_out", directory.left_out);
  field("damage", damage);
  field("lost", directory.lost);
  field("notes", directory_notes(directory, record_notes));
}

/// The block map and every entry's verdict given it (with `options`' types,
/// ids, jobs, stop and tick). Over the whole archive, the map is made from
/// the pass's own reads, so the archive is read once; for chosen types or
/// ids, the map of the whole archive comes first. Either way the findings
/// are the same, for any number of jobs (the pass's `blocks_made`). `each`,
/// when given, sees every entry as the pass reads it, on the pass's threads,
/// for a progress count (`PassOptions::on_read`): its verdict may still lack
/// the blocks level. After a stop, the result is incomplete.
ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options = {},
                           const std::function<void(const PassEntry&)>& each = {});

}  // namespace brackwater_dat
