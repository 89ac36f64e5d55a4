/*
 * Picks entries from a database, reads and judges them on one or more threads, and totals what was
 * seen. Entries are chosen in ascending id order but read in the order file_order gives, so a
 * PassEntry's index is its place by id, not its turn. for_each_entry settles the block report
 * first if one is to be made, because the judging rule needs it, then hands out stretches of the
 * reading order. With more than one job the callbacks run on the working threads with no lock held
 * here, so they must bear concurrent calls.
 */
#include "brackwater_dat/archive_pass.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "entry_reader.hpp"
#include "stretches.hpp"
#include "file_order.hpp"
#include "pass_making_map.hpp"
#include "stretch_map.hpp"

namespace brackwater_dat {

unsigned default_jobs(const DatDatabase& archive) {
  return jobs_for_work(archive.file_length(), archive.directory().size());
}

unsigned default_read_ahead_jobs(const DatDatabase& archive) {
  // Caps the default at four: 16 jobs become 4, while 2 stay 2.
  return std::min(default_jobs(archive), 4u);
}

using detail::jobs_for;
using detail::stretch_of;

// The pointers lead into the database's directory, so the result must not outlive it. An empty
// type list admits every type, but an id list that is set and empty selects nothing. Ids {7, 3, 7}
// give entries 3 and 7, and an id the directory lacks is dropped silently.
std::vector<const DatFileEntry*> entries_chosen(const DatDatabase& database,
                                                const PassOptions& options) {
  const DatKind kind = dat_kind_of(database.header());
  auto wanted = [&](const DatFileEntry& entry) {
    if (options.types.empty()) return true;
    const DatFileType type = DatFileType::from_id_in_dat(entry.id, kind);
    return std::find(options.types.begin(), options.types.end(), type) != options.types.end();
  };
  std::vector<const DatFileEntry*> out;
  if (options.ids) {
    std::vector<std::uint32_t> ids = *options.ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::uint32_t id : ids) {
      const DatFileEntry* entry = database.directory().find(id);
      if (entry != nullptr && wanted(*entry)) out.push_back(entry);
    }
    return out;
  }
  out.reserve(database.directory().size());
  for (const DatFileEntry& entry : database.directory()) {
    if (wanted(entry)) out.push_back(&entry);
  }
  return out;  // the directory iterates in ascending id order
}

PassResult for_each_entry(const DatDatabase& database, const PassOptions& options,
                          const std::function<void(const PassEntry&)>& visit) {
  if (options.blocks == nullptr && options.blocks_made != nullptr) {
    // Blocks too small to hold a pointer and a byte chain nothing: the map
    // of their walk by next pointers is made alone.
    if (options.every_entry() && options.gives == PassGives::Verdict &&
        database.header().block_size >= 5) {
      return detail::pass_making_map(database, options, visit, *options.blocks_made);
    }
    auto made = detail::block_report_on_threads(database, options.jobs, options.stop);
    // Without a report no entry is read; only the selected count is filled in.
    if (!made) return PassResult{.selected = entries_chosen(database, options).size()};
    *options.blocks_made = std::move(*made);
    PassOptions given = options;
    given.blocks = options.blocks_made;
    given.blocks_made = nullptr;
    // Now blocks is set, so the second call skips this branch and goes straight to reading.
    return for_each_entry(database, given, visit);
  }
  const std::vector<const DatFileEntry*> chosen = entries_chosen(database, options);
  const std::vector<std::uint32_t> order = detail::file_order(chosen);
  const JudgeRule rule{.blocks = options.blocks};

  const std::size_t jobs = jobs_for(options.jobs, chosen.size());
  // Starts one past the last index, so nothing is skipped until damage is found.
  std::atomic<std::size_t> first_damaged = chosen.size();  // by index, when stopping at damage
  std::atomic<std::size_t> visited = 0;
  std::atomic<std::size_t> damaged = 0;
  std::atomic<std::uint64_t> bytes = 0;

  Mutex notes_lock;
  std::vector<detail::RecordNote> record_notes;
  auto read_stretch = [&](std::size_t stretch, const StopToken& failed) {
    // Threads read through handles of their own: one shared count of
    // references to the file, taken at every read, would be passed among them.
    Judge judge(database, rule, jobs > 1 ? FileSweep::Handle::Own : FileSweep::Handle::Shared);
    std::vector<detail::RecordNote> my_notes;
    // Counted here and added once: threads counting into one place at every
    // entry would take its cache line from each other.
    std::size_t my_visited = 0, my_damaged = 0;
    std::uint64_t my_bytes = 0;
    const auto [first, last] = stretch_of(stretch, jobs, chosen.size());
    for (std::size_t k = first; k < last; ++k) {
      // Checked between entries only: an entry already begun is still judged, counted and visited.
      if (options.stop.stop_requested() || failed.stop_requested()) break;
      const std::size_t index = order[k];
      // Skips instead of breaking, since a lower index may still come later in file order. With
      // damage at index 40, entry 50 is passed over but entry 12 is read, as it could be the
      // earlier damage.
      if (options.stop_at_damage && index > first_damaged) continue;
      PassEntry item = judge.read(*chosen[index], options.read_as(), options.lenient);
      item.index = index;
      if (!item.verdict.sound()) {
        ++my_damaged;
        if (options.stop_at_damage) {
          // Lowers the shared minimum. A failed exchange reloads seen, so the loop ends once this
          // index is stored or another thread has put one at least as low.
          std::size_t seen = first_damaged;
          while (index < seen && !first_damaged.compare_exchange_weak(seen, index)) {
          }
        }
      }
      my_bytes += item.exact_size ? *item.exact_size : item.bytes.size();
      ++my_visited;
      if (item.verdict.sound()) detail::note_record(item, my_notes);
      if (options.on_read) options.on_read(item);
      visit(item);
      if (jobs == 1 && options.tick) options.tick();
    }
    // Reached after a stop as well, so the totals cover the entries actually read and can fall
    // short of the selected count.
    visited += my_visited;
    damaged += my_damaged;
    bytes += my_bytes;
    if (!my_notes.empty()) {
      const std::lock_guard lock(notes_lock);
      std::move(my_notes.begin(), my_notes.end(), std::back_inserter(record_notes));
    }
  };

  fan_out(jobs, read_stretch, options.tick);
  // Threads append their notes in whatever order they finish; sorting by id makes the output
  // independent of that.
  std::sort(record_notes.begin(), record_notes.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  PassResult result{
      .selected = chosen.size(), .visited = visited, .damaged = damaged, .bytes = bytes};
  for (detail::RecordNote& note : record_notes) result.record_notes.push_back(std::move(note.text));
  return result;
}

}  // namespace brackwater_dat
