#include "brackwater_dat/archive_check.hpp"

#include <algorithm>
#include <mutex>

#include "block_walk.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/threads.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "entry_reader.hpp"
#include "kept_block_map.hpp"
#include "stretches.hpp"

namespace brackwater_dat {

using detail::BlockWord;
using detail::is_did_mapper;
using detail::jobs_for;
using detail::stretch_of;

namespace {

// A note on a record that decodes but lists a key twice, kept by its id.
struct RecordNote {
  std::uint32_t id;
  std::string text;
};

void note_record(const PassEntry& item, std::vector<RecordNote>& notes) {
  if (item.record == nullptr) return;
  if (auto text = repeated_keys_note(*item.record)) notes.push_back({item.entry->id, std::move(*text)});
}

// The notes in id order, as the check lists them: of the records found sound
// at last, for a record the map finds damaged was read on some paths and not
// on others (a thread may read what the map then cuts short).
std::vector<std::string> in_id_order(std::vector<RecordNote> notes,
                                     const std::vector<ArchiveCheck::Damaged>& damaged) {
  std::sort(notes.begin(), notes.end(),
            [](const RecordNote& a, const RecordNote& b) { return a.id < b.id; });
  std::vector<std::string> out;
  auto d = damaged.begin();  // in id order too
  for (RecordNote& note : notes) {
    while (d != damaged.end() && d->entry->id < note.id) ++d;
    if (d != damaged.end() && d->entry->id == note.id) continue;
    out.push_back(std::move(note.text));
  }
  return out;
}

// What one thread of a whole-archive check found in its stretch: the blocks
// its reads visited, claimed as the map claims them (how many each chain
// claimed, how its walk ended), the entries it did not read because their
// chain met a block claimed before, and the damaged entries it read.
struct StretchCheck {
  explicit StretchCheck(detail::BlockClaims claims) : claims(std::move(claims)) {}
  detail::BlockClaims claims;
  std::vector<detail::ChainNote> notes;  // of a stretch after the first
  detail::BlockRuns walked;              // its blocks, once its walk is done
  std::vector<std::uint32_t> cut_short;  // of the first stretch
  std::vector<const DatFileEntry*> unread;
  std::vector<ArchiveCheck::Damaged> damaged;
  std::vector<RecordNote> record_notes;
};

// The check of every entry, with the block map made from the same reads: each
// thread's strict reads note the blocks they visit, so the archive is read
// once. A thread's walk knows only the claims of its own stretch; the map
// then replays the later stretches' walks after the first one's, as one walk
// in file order would have made them, so the result is the same for any
// number of threads. Entries that the map cut short are damaged by blocks
// whether they were read or not; one that a thread left unread but the map
// did not cut short (rare: its walk stopped at a block that only its own
// stretch had claimed) is read afterwards.
ArchiveCheck check_every_entry(const DatDatabase& database, const PassOptions& options,
                               const std::function<void(const PassEntry&)>& each) {
  const DatKind kind = dat_kind_of(database.header());
  const std::vector<const DatFileEntry*> in_order = entries_in_file_order(database);
  detail::PointerReader pointers(database);
  // The files' first blocks are their offsets, met in file order here: each
  // thread notes them by entry (8 bytes), not among the blocks it keeps, so
  // they are never sorted or merged.
  detail::BlockClaims nodes = detail::claims_of_nodes(database, /*first_blocks_left_out=*/true);
  const std::size_t node_blocks = nodes.blocks.size();
  std::vector<detail::FirstBlock> first_left_out(in_order.size());
  const std::size_t jobs = jobs_for(options.jobs, in_order.size());
  std::vector<StretchCheck> stretches;
  stretches.reserve(jobs);
  const std::uint64_t room = nodes.room();
  const std::uint64_t slots = database.file_length() / nodes.block_size() + 1;
  for (std::size_t t = 1; t < jobs; ++t) {
    detail::BlockClaims& claims = stretches.emplace_back(nodes).claims;
    claims.blocks.clear();  // the slots the nodes took
    // Its share of the walk: the blocks its entries' sizes need, within
    // the file's slots.
    std::uint64_t share = 0;
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    for (std::size_t k = first; k < last; ++k) share += (in_order[k]->size + room - 1) / room;
    claims.expect(static_cast<std::size_t>(std::min(share, slots)));
  }
  stretches.insert(stretches.begin(), StretchCheck(std::move(nodes)));

  fan_out(jobs, [&](std::size_t t, const StopToken& failed) {
    StretchCheck& mine = stretches[t];
    detail::BlockClaims& claims = mine.claims;
    claims.watch(options.stop);  // a long chain's read ends soon after a stop
    std::optional<detail::PointerReader> resume;  // for walks a failed read left
    detail::EntryReader reader(database);
    PassEntry item;
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    // The first stretch's walk is the map's own: its chains need no notes
    // to be replayed, only which were cut short.
    const bool replayed = t != 0;
    if (replayed) mine.notes.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
      if (options.stop.stop_requested() || failed.stop_requested()) return;
      const DatFileEntry& entry = *in_order[k];
      if (detail::misplaced(entry, claims)) {
        // No chain starts where it points: not read, and nothing claimed (an
        // empty walk to replay); the map's finish names it.
        mine.unread.push_back(&entry);
        if (replayed) {
          mine.notes.push_back({0, detail::WalkStop::End, false});
        } else {
          first_left_out[k] = {0, entry.id};
        }
        item = PassEntry{.entry = &entry, .verdict = {.damage = Damage::Blocks}};
        if (each) each(item);
        continue;
      }
      const std::size_t before = claims.blocks.size();
      claims.begin({BlockOwner::Kind::File, entry.id});
      reader.read(entry, is_did_mapper(entry, kind), PassGives::Verdict, false, item, &claims);
      // Its read stopped where its chain met a block claimed before it.
      const bool unread = claims.stop() == detail::WalkStop::Other;
      if (unread) {
        mine.unread.push_back(&entry);
        item.verdict = {.damage = Damage::Blocks};
      } else if (claims.stop() == detail::WalkStop::Walking && !item.verdict.bytes_sound()) {
        if (!resume) resume.emplace(database);
        detail::resume_chain(claims, *resume, entry);
      } else {
        claims.end();
      }
      if (replayed) {
        mine.notes.push_back({static_cast<std::uint32_t>(claims.blocks.size() - before),
                              claims.stop(), claims.first_left_out().has_value()});
      } else {
        if (claims.stop() == detail::WalkStop::Other) mine.cut_short.push_back(entry.id);
        first_left_out[k] = {claims.first_left_out().value_or(0), entry.id};
      }
      if (!unread) note_record(item, mine.record_notes);
      if (each) each(item);
      if (!unread && !item.verdict.sound()) {
        mine.damaged.push_back({&entry, item.verdict.damage, std::move(item.verdict.reason)});
      }
      if (jobs == 1 && options.tick) options.tick();
    }
    if (replayed) {
      // Its blocks as runs: the 12 bytes each are given back before the
      // map's own walk grows to hold them.
      mine.walked = detail::BlockRuns(claims.blocks, claims.block_size());
      std::vector<OwnedBlock>().swap(claims.blocks);  // `= {}` would keep the room
    }
  }, options.tick);

  ArchiveCheck out;
  out.entries = in_order.size();
  if (options.stop.stop_requested()) return out;

  // The map: the first stretch's claims, then the others' replayed.
  std::vector<std::uint32_t> cut_short = std::move(stretches[0].cut_short);
  detail::BlockClaims claims = std::move(stretches[0].claims);
  for (std::size_t t = 1; t < jobs; ++t) {
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    detail::replay_chains(claims, pointers, stretches[t].walked, stretches[t].notes,
                          std::span(in_order).subspan(first, last - first), cut_short,
                          std::span(first_left_out).subspan(first, last - first));
    stretches[t].walked = {};  // its blocks are not needed again
  }
  out.blocks = detail::finish_map(database, std::move(claims), pointers, node_blocks,
                                  std::move(cut_short), first_left_out)
                   .report;
  const BlockReport& report = out.blocks;
  detail::keep_block_report(database, report);  // the handle's strict reads use it

  // Every entry's verdict at last, by the judge's rule: what its read found
  // joined with the map's word on it. An entry a thread left unread that the
  // map did not cut short is read by the judge now.
  std::vector<std::uint32_t> listed;
  const auto add = [&](const DatFileEntry& entry, Verdict verdict) {
    listed.push_back(entry.id);
    if (!verdict.sound()) out.damaged.push_back({&entry, verdict.damage, std::move(verdict.reason)});
  };
  Judge late(database, {.blocks = &report});
  std::size_t most = report.damaged_files.size();
  for (const StretchCheck& stretch : stretches) most += stretch.damaged.size() + stretch.unread.size();
  out.damaged.reserve(most);
  for (StretchCheck& stretch : stretches) {
    for (ArchiveCheck::Damaged& one : stretch.damaged) {
      add(*one.entry, detail::judged({.damage = one.damage, .reason = std::move(one.reason)},
                                     detail::block_word(report, one.entry->id), one.entry->id));
    }
    std::vector<ArchiveCheck::Damaged>().swap(stretch.damaged);
    for (const DatFileEntry* entry : stretch.unread) {
      const BlockWord word = detail::block_word(report, entry->id);
      if (word.cut_short) {
        add(*entry, detail::judged({}, word, entry->id));
        continue;
      }
      // Read now by the judge, given the map, as its thread would have: its
      // record's notes too.
      const PassEntry& read = late.read(*entry);
      note_record(read, stretch.record_notes);
      add(*entry, read.verdict);
    }
  }
  std::sort(listed.begin(), listed.end());
  for (const std::uint32_t id : report.damaged_files) {
    const DatFileEntry* entry = database.directory().find(id);
    if (entry == nullptr || std::binary_search(listed.begin(), listed.end(), id)) continue;
    Verdict verdict = detail::judged({}, detail::block_word(report, id), id);
    out.damaged.push_back({entry, verdict.damage, std::move(verdict.reason)});
  }
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const auto& a, const auto& b) { return a.entry->id < b.entry->id; });
  std::vector<RecordNote> record_notes;
  for (StretchCheck& stretch : stretches) {
    std::move(stretch.record_notes.begin(), stretch.record_notes.end(),
              std::back_inserter(record_notes));
  }
  out.record_notes = in_id_order(std::move(record_notes), out.damaged);
  out.directory = check_directory(database);
  return out;
}

}  // namespace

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

ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& each) {
  if (options.types.empty() && options.ids.empty() && !options.stop_at_damage &&
      database.header().block_size >= 5) {
    return check_every_entry(database, options, each);
  }
  // A part of the archive: the map of the whole first, then the pass over
  // the part, given it.
  ArchiveCheck out;
  out.blocks = check_blocks(database);
  PassOptions pass = options;
  pass.gives = PassGives::Verdict;
  pass.blocks = &out.blocks;
  Mutex mutex;
  std::vector<RecordNote> record_notes;
  const PassResult result = for_each_entry(database, pass, [&](const PassEntry& e) {
    if (each) each(e);
    if (e.verdict.sound() && (e.record == nullptr || e.record->repeated_keys.empty())) return;
    const std::lock_guard lock(mutex);
    if (!e.verdict.sound()) out.damaged.push_back({e.entry, e.verdict.damage, e.verdict.reason});
    note_record(e, record_notes);
  });
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const auto& a, const auto& b) { return a.entry->id < b.entry->id; });
  out.entries = result.selected;
  out.record_notes = in_id_order(std::move(record_notes), out.damaged);
  out.directory = check_directory(database);
  return out;
}

}  // namespace brackwater_dat
