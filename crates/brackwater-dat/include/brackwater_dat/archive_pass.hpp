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
#include "brackwater_dat/pass_options.hpp"
#include "brackwater_dat/threads.hpp"

namespace brackwater_dat {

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
