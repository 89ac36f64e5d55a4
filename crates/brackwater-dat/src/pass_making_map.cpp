#include "pass_making_map.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "brackwater_dat/judge.hpp"
#include "brackwater_dat/pass_options.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "block_walk.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "entry_reader.hpp"
#include "stretch_map.hpp"
#include "stretches.hpp"

namespace brackwater_dat::detail {

void note_record(const PassEntry& item, std::vector<RecordNote>& notes) {
  if (item.record == nullptr) return;
  if (auto text = repeated_keys_note(*item.record)) notes.push_back({item.entry->id, std::move(*text)});
}

namespace {

// An entry's verdict by its place in id order, where it is damaged.
using Judged = std::pair<std::size_t, Verdict>;

// What one thread found in its stretch, besides the blocks its reads
// visited: the entries it did not read because their chain met a block
// claimed before, the damaged entries it read (their verdicts still without
// the map's word), and its records' notes.
struct StretchPass {
  StretchPass(const DatDatabase& database, FileSweep::Handle handle) : reader(database, handle) {}
  EntryReader reader;
  std::optional<PointerReader> resume;  // for walks a failed read left
  PassEntry item;
  std::vector<const DatFileEntry*> unread;
  std::vector<Judged> damaged;
  std::vector<RecordNote> record_notes;
};

// The notes in id order, of the records whose verdict is sound at last
// (`damaged_at` says which are not): a record the map finds damaged was read
// on some paths and not on others (a thread may read what the map then cuts
// short).
template <class Damaged>
std::vector<std::string> notes_of_sound(std::vector<RecordNote> notes, const Damaged& damaged_at) {
  std::sort(notes.begin(), notes.end(),
            [](const RecordNote& a, const RecordNote& b) { return a.id < b.id; });
  std::vector<std::string> out;
  for (RecordNote& note : notes) {
    if (!damaged_at(note.id)) out.push_back(std::move(note.text));
  }
  return out;
}

// An entry whose read found it damaged, or that the map may find so, with
// whether the map's word is joined to its verdict already.
struct Found {
  Verdict verdict;
  bool with_word = false;
};
constexpr std::uint32_t kNotFound = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();

}  // namespace

PassResult pass_making_map(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& visit, BlockReport& map) {
  const DatKind kind = dat_kind_of(database.header());
  const Directory& directory = database.directory();
  const std::vector<const DatFileEntry*> in_order = entries_in_file_order(database);
  const std::size_t count = in_order.size();
  const std::size_t jobs = jobs_for(options.jobs, count);
  std::vector<std::optional<StretchPass>> stretches(jobs);
  // A thread's own, made when it meets its first entry.
  const auto mine_of = [&](std::size_t t) -> StretchPass& {
    // Threads read through handles of their own: one shared count of
    // references to the file, taken at every read, would be passed among them.
    return stretches[t] ? *stretches[t]
                        : stretches[t].emplace(database, jobs > 1 ? FileSweep::Handle::Own
                                                                  : FileSweep::Handle::Shared);
  };
  // An entry's place in id order, as the pass gives it: the directory holds
  // the entries in that order, one after another.
  const auto place = [first = directory.begin()](const DatFileEntry& entry) {
    return static_cast<std::size_t>(&entry - first);
  };
  // Each read's exact size, by place; each thread writes its own entries'.
  std::vector<std::uint64_t> sizes(count, kNoSize);

  const auto walk = [&](std::size_t t, const DatFileEntry& entry, BlockClaims& claims) {
    StretchPass& mine = mine_of(t);
    PassEntry& item = mine.item;
    mine.reader.read(entry, is_did_mapper(entry, kind), options.read_gives, false, item, &claims);
    item.index = place(entry);
    // Its read stopped where its chain met a block claimed before it: seen
    // once it is read or judged at the end.
    if (claims.stop() == WalkStop::Other) {
      mine.unread.push_back(&entry);
      return;
    }
    // A stream that decodes to another length was read whole: its walk is
    // done. A read that stopped on the way (past the end, say) leaves the
    // rest of the chain to walk.
    const bool read_whole =
        item.verdict.error && item.verdict.error->kind() == DatError::Kind::DecompressionFailed;
    if (claims.stop() == WalkStop::Walking && !item.verdict.bytes_sound() && !read_whole) {
      if (!mine.resume) mine.resume.emplace(database);
      resume_chain(claims, *mine.resume, entry);
    } else {
      claims.end();
    }
    if (options.on_read) options.on_read(item);
    note_record(item, mine.record_notes);
    if (item.exact_size) sizes[item.index] = *item.exact_size;
    if (!item.verdict.sound()) mine.damaged.emplace_back(item.index, std::move(item.verdict));
  };
  const auto misplaced = [&](std::size_t t, const DatFileEntry& entry) {
    // Not read: the map names it, and the judge at the end.
    mine_of(t).unread.push_back(&entry);
  };
  std::optional<BlockReport> made =
      map_in_stretches(database, in_order, jobs, options.stop, options.tick, walk, misplaced);
  PassResult result{.selected = count};
  if (!made) return result;
  map = std::move(*made);

  // Every entry read damaged, left unread, or named by the map, by place
  // (no sort of them): the map's word on each is joined to what its read
  // found by the threads that hand the entries over, each for its own. An
  // entry a thread left unread that the map did not cut short is read by the
  // judge now.
  std::vector<std::uint32_t> found_at(count, kNotFound);
  std::vector<Found> found;
  std::size_t most = map.damaged_files.size();
  for (const auto& stretch : stretches) {
    if (stretch) most += stretch->damaged.size() + stretch->unread.size();
  }
  found.reserve(most);
  const auto keep = [&](std::size_t index, Verdict verdict, bool with_word) {
    found_at[index] = static_cast<std::uint32_t>(found.size());
    found.push_back({std::move(verdict), with_word});
  };
  std::vector<RecordNote> record_notes;
  Judge late(database, {.blocks = &map});
  for (std::optional<StretchPass>& kept : stretches) {
    if (!kept) continue;  // given no entry
    StretchPass& stretch = *kept;
    for (auto& [index, verdict] : stretch.damaged) keep(index, std::move(verdict), false);
    for (const DatFileEntry* entry : stretch.unread) {
      const BlockWord word = block_word(map, entry->id);
      if (word.cut_short) {
        keep(place(*entry), judged({}, word, entry->id), true);
        continue;
      }
      // Read now by the judge, given the map, as its thread would have: its
      // record's notes too.
      PassEntry read = late.read(*entry, options.read_gives);  // rare: a copy costs little
      read.index = place(*entry);
      if (options.on_read) options.on_read(read);
      note_record(read, stretch.record_notes);
      if (read.exact_size) sizes[place(*entry)] = *read.exact_size;
      if (!read.verdict.sound()) keep(place(*entry), read.verdict, true);
    }
    std::move(stretch.record_notes.begin(), stretch.record_notes.end(),
              std::back_inserter(record_notes));
    kept.reset();
  }
  // The files the map names that read sound (an entry the late judge read
  // was judged with the map already).
  for (const std::uint32_t id : map.damaged_files) {
    const DatFileEntry* entry = directory.find(id);
    if (entry != nullptr && found_at[place(*entry)] == kNotFound) keep(place(*entry), {}, false);
  }
  result.record_notes = notes_of_sound(std::move(record_notes), [&](std::uint32_t id) {
    const DatFileEntry* entry = directory.find(id);
    return entry != nullptr && found_at[place(*entry)] != kNotFound;
  });

  // Every entry handed over with its verdict, each thread a stretch of them
  // in id order.
  std::atomic<std::size_t> visited = 0, damaged_seen = 0;
  std::atomic<std::uint64_t> bytes = 0;
  fan_out(jobs, [&](std::size_t t, const StopToken& failed) {
    const auto [first, last] = stretch_of(t, jobs, count);
    std::size_t my_visited = 0, my_damaged = 0;
    std::uint64_t my_bytes = 0;
    PassEntry item;
    for (std::size_t index = first; index < last; ++index) {
      if (options.stop.stop_requested() || failed.stop_requested()) break;
      item.entry = &directory.begin()[index];
      item.index = index;
      if (const std::uint32_t slot = found_at[index]; slot != kNotFound) {
        // Damaged, by its read or by the map: never sound once joined.
        Found& one = found[slot];
        const std::uint32_t id = item.entry->id;
        item.verdict = one.with_word ? std::move(one.verdict)
                                     : judged(std::move(one.verdict), block_word(map, id), id);
        ++my_damaged;
      } else if (!item.verdict.sound()) {
        item.verdict = {};
      }
      item.exact_size.reset();
      if (item.verdict.bytes_sound() && sizes[index] != kNoSize) {
        item.exact_size = sizes[index];
        my_bytes += sizes[index];
      }
      ++my_visited;
      visit(item);
    }
    visited += my_visited;
    damaged_seen += my_damaged;
    bytes += my_bytes;
  }, options.tick);
  result.visited = visited;
  result.damaged = damaged_seen;
  result.bytes = bytes;
  return result;
}

}  // namespace brackwater_dat::detail
