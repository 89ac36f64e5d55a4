#pragma once
/// What a pass over an archive's entries is asked to do, and what it found:
/// the options and result of `for_each_entry` and `Archive::pass`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brackwater_dat/block_report.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/threads.hpp"
#include "brackwater_dat/verdict.hpp"

namespace brackwater_dat {

struct PassOptions {
  /// Only entries of these types (by the archive's kind); every entry when empty.
  std::vector<DatFileType> types;
  /// Only these ids, when set (ids the directory lacks are skipped): an
  /// empty list chooses none; unset, every entry (of `types`).
  std::optional<std::vector<std::uint32_t>> ids;
  PassGives gives = PassGives::Verdict;
  /// With `PassGives::Expanded`: a damaged entry's bytes are what the lenient
  /// read (`get_file`) gives instead of none. The verdict is the same.
  bool lenient = false;
  /// Threads reading, each a stretch of the entries in file order (at most
  /// one per entry; 0 counts as 1).
  unsigned jobs = 1;
  /// Stop at the damaged entry of smallest id: every entry of a smaller id is
  /// still visited, and no entry of a larger one is visited after it is found.
  bool stop_at_damage = false;
  /// Once a stop is requested, no further entry is visited (those being read
  /// still are).
  StopToken stop;
  /// Called on the calling thread about every 100 ms while the pass runs
  /// (with one job, after each entry), to draw progress; may be empty.
  std::function<void()> tick;
  /// The block map's findings (`check_blocks`; `Archive::pass` gives the
  /// archive's), when the verdict is to have its level: a file it names is
  /// damaged at `Damage::Blocks` unless its read finds it damaged first, and
  /// a file it cut short (its chain runs into bytes an earlier owner claims)
  /// is not read at all, so that entries sharing one chain cost one read of
  /// it. Without it the level is left out, as the parity run's rule (lenient
  /// reads, exact decodes) leaves it. Must outlive the pass.
  const BlockReport* blocks = nullptr;
  /// Where the pass is to make the block map itself, when no `blocks` is
  /// given: over every entry with `PassGives::Verdict` (no types, ids or
  /// stop at damage), from the pass's own reads, so that the archive is read
  /// once for both, each entry handed over once the map is made; otherwise
  /// the map of the whole archive first (`check_blocks`), then the pass
  /// given it. Either way the map and the verdicts are the same, for any
  /// number of jobs. Nothing is visited after a stop in the making.
  BlockReport* blocks_made = nullptr;
  /// Called on the pass's threads with each entry as it is read, for a
  /// progress count (while the pass makes its map, before its verdict has
  /// the blocks level); may be empty. An entry whose chain the map cuts
  /// short may not be read at all, and then is not seen here.
  std::function<void(const PassEntry&)> on_read;
  /// With `PassGives::Verdict`, what `on_read`'s entry carries beside its
  /// verdict: `PassGives::Stored` for the stored bytes its read found (a
  /// digest of each entry's bytes, taken in the pass that makes the map, so
  /// that the archive is still read once); a pass given the map hands them
  /// to the visit too. With any other `gives`, `on_read` sees what the visit
  /// sees.
  PassGives read_gives = PassGives::Verdict;

  /// No types, no ids and no stop at damage: every entry is visited.
  bool every_entry() const;
  /// What a read hands over: `gives`, or `read_gives` where that asks for more.
  PassGives read_as() const;
};

struct PassResult {
  std::size_t selected = 0;  ///< entries the options chose
  std::size_t visited = 0;   ///< entries handed to the visitor
  std::size_t damaged = 0;   ///< of those, the damaged ones
  std::uint64_t bytes = 0;   ///< the sum of their sizes (exact, or of what was handed over)
  /// Of the sound DID mapper records visited, the notes on those that list
  /// a key more than once (`repeated_keys_note`), in id order.
  std::vector<std::string> record_notes;
};

}  // namespace brackwater_dat
