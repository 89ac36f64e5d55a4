#include "brackwater_dat/archive_check.hpp"

#include <algorithm>
#include <mutex>

#include "block_walk.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/threads.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "entry_reader.hpp"
#include "stretch_map.hpp"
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

// What one thread of a whole-archive check found in its stretch, besides
// the blocks its reads visited: the entries it did not read because their
// chain met a block claimed before, the damaged entries it read, and its
// records' notes.
struct StretchCheck {
  explicit StretchCheck(const DatDatabase& database) : reader(database) {}
  detail::EntryReader reader;
  std::optional<detail::PointerReader> resume;  // for walks a failed read left
  PassEntry item;
  std::vector<const DatFileEntry*> unread;
  std::vector<ArchiveCheck::Damaged> damaged;
  std::vector<RecordNote> record_notes;
};

// The check of every entry, with the block map made from the same reads: each
// thread's strict reads note the blocks they visit, so the archive is read
// once (`map_in_stretches`). Entries that the map cut short are damaged by
// blocks whether they were read or not; one that a thread left unread but
// the map did not cut short (rare: its walk stopped at a block that only its
// own stretch had claimed) is read afterwards.
ArchiveCheck check_every_entry(const DatDatabase& database, const PassOptions& options,
                               const std::function<void(const PassEntry&)>& each) {
  const DatKind kind = dat_kind_of(database.header());
  const std::vector<const DatFileEntry*> in_order = entries_in_file_order(database);
  const std::size_t jobs = jobs_for(options.jobs, in_order.size());
  std::vector<std::optional<StretchCheck>> stretches(jobs);
  // A thread's own, made when it meets its first entry.
  const auto mine_of = [&](std::size_t t) -> StretchCheck& {
    return stretches[t] ? *stretches[t] : stretches[t].emplace(database);
  };
  // An entry's place in id order, as the pass gives it: the directory holds
  // the entries in that order, one after another.
  const auto place = [first = database.directory().begin()](const DatFileEntry& entry) {
    return static_cast<std::size_t>(&entry - first);
  };

  const auto walk = [&](std::size_t t, const DatFileEntry& entry, detail::BlockClaims& claims) {
    StretchCheck& mine = mine_of(t);
    PassEntry& item = mine.item;
    mine.reader.read(entry, is_did_mapper(entry, kind), PassGives::Verdict, false, item, &claims);
    item.index = place(entry);
    // Its read stopped where its chain met a block claimed before it: seen
    // once it is read or judged at the end.
    if (claims.stop() == detail::WalkStop::Other) {
      mine.unread.push_back(&entry);
      return;
    }
    // A stream that decodes to another length was read whole: its walk is
    // done. A read that stopped on the way (past the end, say) leaves the
    // rest of the chain to walk.
    const bool read_whole =
        item.verdict.error && item.verdict.error->kind() == DatError::Kind::DecompressionFailed;
    if (claims.stop() == detail::WalkStop::Walking && !item.verdict.bytes_sound() && !read_whole) {
      if (!mine.resume) mine.resume.emplace(database);
      detail::resume_chain(claims, *mine.resume, entry);
    } else {
      claims.end();
    }
    note_record(item, mine.record_notes);
    if (each) each(item);
    if (!item.verdict.sound()) {
      mine.damaged.push_back({&entry, item.verdict.damage, std::move(item.verdict.reason)});
    }
  };
  const auto misplaced = [&](std::size_t t, const DatFileEntry& entry) {
    // Not read: the map names it, and the judge at the end.
    mine_of(t).unread.push_back(&entry);
  };
  std::optional<BlockReport> map =
      detail::map_in_stretches(database, in_order, jobs, options.stop, options.tick, walk, misplaced);

  ArchiveCheck out;
  out.entries = in_order.size();
  if (!map) return out;
  out.blocks = std::move(*map);
  const BlockReport& report = out.blocks;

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
  for (const auto& stretch : stretches) {
    if (stretch) most += stretch->damaged.size() + stretch->unread.size();
  }
  out.damaged.reserve(most);
  for (std::optional<StretchCheck>& kept : stretches) {
    if (!kept) continue;  // given no entry
    StretchCheck& stretch = *kept;
    for (ArchiveCheck::Damaged& one : stretch.damaged) {
      add(*one.entry, detail::judged({.damage = one.damage, .reason = std::move(one.reason)},
                                     detail::block_word(report, one.entry->id), one.entry->id));
    }
    std::vector<ArchiveCheck::Damaged>().swap(stretch.damaged);
    for (const DatFileEntry* entry : stretch.unread) {
      const BlockWord word = detail::block_word(report, entry->id);
      if (word.cut_short) {
        PassEntry judged{
            .entry = entry, .index = place(*entry), .verdict = detail::judged({}, word, entry->id)};
        if (each) each(judged);
        add(*entry, std::move(judged.verdict));
        continue;
      }
      // Read now by the judge, given the map, as its thread would have: its
      // record's notes too.
      PassEntry read = late.read(*entry);  // rare: a copy costs nothing worth saving
      read.index = place(*entry);
      if (each) each(read);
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
  for (std::optional<StretchCheck>& stretch : stretches) {
    if (!stretch) continue;
    std::move(stretch->record_notes.begin(), stretch->record_notes.end(),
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
  if (options.types.empty() && !options.ids && !options.stop_at_damage &&
      options.blocks == nullptr && database.header().block_size >= 5) {
    return check_every_entry(database, options, each);
  }
  // A part of the archive (or a map in hand): the map of the whole first,
  // then the pass over the part, given it.
  ArchiveCheck out;
  out.blocks = options.blocks != nullptr ? *options.blocks : check_blocks(database, options.jobs);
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
