#pragma once
// The block map made by several walkers at once, each over a stretch of the
// entries in file order, as one walk of them all in that order makes it.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "block_walk.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/threads.hpp"

namespace brackwater_dat::detail {

/// Walks the chain of `entry` into `claims`, begun for it, and ends it
/// (`claims.stop()` is not `WalkStop::Walking` after): by reading its next
/// pointers, or by a read of its bytes that notes each block it visits. On
/// the thread of stretch `stretch`.
using WalkEntry =
    std::function<void(std::size_t stretch, const DatFileEntry& entry, BlockClaims& claims)>;
/// Told of an entry that points where no chain can start: it is not walked,
/// and the map's finish names it.
using MisplacedEntryFound = std::function<void(std::size_t stretch, const DatFileEntry& entry)>;

/// The map of the whole archive, its entries (`in_order`, file order) split
/// into `jobs` stretches walked at once, the first on the calling thread.
/// Each walker knows only the claims of its own stretch; the later
/// stretches' walks are then replayed after the first one's, as one walk in
/// file order would have made them, so the report is the same for any
/// number of jobs. `tick` is called on the calling thread about every 100
/// ms (with one job, after each entry). Nothing after `stop` or `failed` (a
/// worker's exception, rethrown here) is requested.
std::optional<BlockReport> map_in_stretches(const DatDatabase& database,
                                            std::span<const DatFileEntry* const> in_order,
                                            std::size_t jobs, const StopToken& stop,
                                            const std::function<void()>& tick,
                                            const WalkEntry& walk,
                                            const MisplacedEntryFound& misplaced_entry = {});

/// The block map's report, its chains walked on up to `jobs` threads by their
/// next pointers: `map_blocks(database, stop).report`. Nothing after a stop.
std::optional<BlockReport> block_report_on_threads(const DatDatabase& database, unsigned jobs,
                                                   const StopToken& stop = {});

}  // namespace brackwater_dat::detail
