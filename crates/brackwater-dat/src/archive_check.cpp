#include "brackwater_dat/archive_check.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/threads.hpp"
#include "check_by_pass.hpp"

namespace brackwater_dat {

std::vector<std::string> directory_notes(const DirectoryReport& directory,
                                         const std::vector<std::string>& record_notes) {
  std::vector<std::string> notes = directory.notes;
  if (directory.count > directory.notes.size()) {
    notes.push_back("... and " + std::to_string(directory.count - directory.notes.size()) +
                    " more");
  }
  notes.insert(notes.end(), record_notes.begin(), record_notes.end());
  return notes;
}

namespace detail {

ArchiveCheck check_by_pass(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& each,
                           const PassRunner& run) {
  ArchiveCheck out;
  PassOptions pass = options;
  pass.gives = PassGives::Verdict;
  pass.on_read = each;
  // The damaged entries as the threads find them, in shards by their place
  // in id order, so that threads mostly list into shards of their own (a
  // thread hands over a stretch of places, or places scattered among all)
  // instead of waiting on one lock.
  struct alignas(64) Shard {
    Mutex lock;
    std::vector<ArchiveCheck::Damaged> damaged;
  };
  std::array<Shard, 32> shards;
  const auto visit = [&](const PassEntry& e) {
    if (e.verdict.sound()) return;
    Shard& shard = shards[(e.index / 256) % shards.size()];
    const std::lock_guard lock(shard.lock);
    shard.damaged.push_back({e.entry, e.verdict.damage, e.verdict.reason});
  };
  // On threads, the directory is checked while the pass runs: it reads what
  // opening kept, and took a fifth of a large archive's check after it.
  PassResult result;
  const std::size_t jobs = options.jobs > 1 ? 2 : 1;
  if (jobs > 1) pass.tick = {};  // the fan-out ticks on the calling thread
  fan_out(
      jobs,
      [&](std::size_t t, const StopToken&) {
        if (t == 0) result = run(pass, visit);
        if (t == 1 || jobs == 1) out.directory = check_directory(database);
      },
      jobs > 1 ? options.tick : std::function<void()>{});
  for (Shard& shard : shards) {
    std::move(shard.damaged.begin(), shard.damaged.end(), std::back_inserter(out.damaged));
  }
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const auto& a, const auto& b) { return a.entry->id < b.entry->id; });
  out.entries = result.selected;
  out.record_notes = result.record_notes;
  return out;
}

}  // namespace detail

ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& each) {
  BlockReport made;
  ArchiveCheck out = detail::check_by_pass(
      database, options, each,
      [&](PassOptions pass, const std::function<void(const PassEntry&)>& visit) {
        if (pass.blocks == nullptr) pass.blocks_made = &made;
        return for_each_entry(database, pass, visit);
      });
  out.blocks = options.blocks != nullptr ? *options.blocks : std::move(made);
  return out;
}

}  // namespace brackwater_dat
