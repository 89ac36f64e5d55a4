#pragma once
/// One pass over the whole archive, or the entries of some types: every entry
/// handed to the caller with its verdict, the archive read once in the order
/// its files lie, on as many threads as asked. Every face that looks at every
/// entry (check, extract, listings, the archive browser, the mount, diff, the
/// parity run, Python) goes through it, so they agree on what is damaged.
///
/// Each entry's verdict is the judge's (`judge.hpp`): the pass only reads
/// the entries in a good order, on many threads, and hands them over.
///
///     brackwater_dat::PassOptions options{.jobs = 4};
///     std::vector<std::string> damage(ids.size());
///     brackwater_dat::for_each_entry(database, options, [&](const brackwater_dat::PassEntry& e) {
///       if (!e.verdict.sound()) damage[e.index] = e.verdict.reason;  // any thread
///     });

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/judge.hpp"
#include "brackwater_dat/threads.hpp"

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
  /// the blocks level); may be empty.
  std::function<void(const PassEntry&)> on_read;

  /// No types, no ids and no stop at damage: every entry is visited.
  bool every_entry() const { return types.empty() && !ids && !stop_at_damage; }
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

/// Visits every entry the options choose, each once, calling `visit` on up to
/// `options.jobs` threads at once (so `visit` must be safe to call from
/// several threads; `PassEntry::index` lets it keep results in id order
/// without a lock). Each thread reads its stretch of the entries in the order
/// they lie in the file, with one `Judge`. An exception thrown by `visit`
/// stops the other threads and reaches the caller once they have stopped.
PassResult for_each_entry(const DatDatabase& database, const PassOptions& options,
                          const std::function<void(const PassEntry&)>& visit);

/// The thread count every face takes for whole-archive work on `archive`
/// when none is asked for: one per CPU the process may use, but no more than
/// one for each 8 MiB of the file and each 16,384 of its entries together
/// (`jobs_for_work`).
unsigned default_jobs(const DatDatabase& archive);

/// The threads a cursor (`Archive::cursor`) is best read ahead on when none
/// is asked for: `default_jobs`, but at most 4, since one that takes the
/// entries one at a time takes them no faster than about 4 read them, and
/// more only contend for the file.
unsigned default_read_ahead_jobs(const DatDatabase& archive);

/// The entries the options choose (types and ids), in ascending id order: the
/// order of `PassEntry::index`.
std::vector<const DatFileEntry*> entries_chosen(const DatDatabase& database,
                                                const PassOptions& options);

}  // namespace brackwater_dat
