#pragma once
/// `check`: the block map of the whole archive and every entry's verdict,
/// from one read of the archive.
///
///     const brackwater_dat::ArchiveCheck found = brackwater_dat::check_archive(database, {.jobs = 4});
///     for (const auto& [entry, verdict] : found.damaged) report(entry->id, verdict.reason);
///     if (found.blocks.claims != 0) report_map(found.blocks);

#include <cstddef>
#include <functional>
#include <vector>

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/judge.hpp"

namespace brackwater_dat {

/// What `check` finds: the block map (`check_blocks`), and every entry's
/// verdict from the pass given it.
struct ArchiveCheck {
  struct Damaged {
    const DatFileEntry* entry = nullptr;
    Verdict verdict;
  };
  std::size_t entries = 0;       ///< entries looked at
  std::vector<Damaged> damaged;  ///< in ascending id order
  BlockReport blocks;
  /// Damage anywhere: an entry, or a range claimed twice.
  bool sound() const { return damaged.empty() && blocks.claims == 0; }
};
/// The block map and every entry's verdict given it (with `options`' types,
/// ids, jobs, stop and tick). Over the whole archive, the map is made from
/// the pass's own reads, so the archive is read once; for chosen types or
/// ids, the map of the whole archive comes first. Either way the findings
/// are the same, for any number of jobs. `each`, when given, sees every
/// entry as the pass reads it, on the pass's threads, for a progress count:
/// its verdict may still lack the blocks level. After a stop, the result is
/// incomplete.
ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options = {},
                           const std::function<void(const PassEntry&)>& each = {});

}  // namespace brackwater_dat
