#include "brackwater_dat/archive_pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "block_walk.hpp"
#include "kept_block_map.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "file_order.hpp"

namespace brackwater_dat {
namespace {

constexpr auto kTickEvery = std::chrono::milliseconds(100);

// One thread's reading: its sweep, its buffer, and the verdict of each entry
// read through them.
struct Reader {
  explicit Reader(const DatDatabase& database) : database(database), sweep(database) {}

  static constexpr std::size_t kKept = std::size_t{16} << 20;

  const DatDatabase& database;
  FileSweep sweep;
  std::vector<std::uint8_t> bytes;
  std::optional<DidMapper> record;

  // Reads `entry` as `gives` asks and fills in `out`.
  // `claims`, when given, notes the blocks the strict read visits (the
  // check's block map).
  void read(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
            PassEntry& out, detail::BlockClaims* claims = nullptr) {
    // A large file read before gives its room back: a reader keeps no more
    // than `kKept` bytes between reads.
    if (bytes.capacity() > kKept) std::vector<std::uint8_t>().swap(bytes);
    record.reset();
    out.entry = &entry;
    out.verdict = {};
    out.exact_size.reset();
    out.bytes = {};
    out.record = nullptr;
    const bool expand = is_record || gives == PassGives::Expanded;
    if (expand) {
      if (auto read = sweep.get_file_exact(entry, bytes, claims); read) {
        out.exact_size = bytes.size();
      } else {
        damaged_bytes(std::move(read.error()), out);
      }
    } else if (auto size = gives == PassGives::Stored ? sweep.exact_size(entry, bytes, claims)
                                                       : sweep.exact_size(entry, claims);
               size) {
      out.exact_size = *size;  // for `Stored`, `bytes` holds the stored bytes
    } else {
      damaged_bytes(std::move(size.error()), out);
    }
    if (is_record && out.verdict.sound()) {
      if (auto decoded = decode_did_mapper_exact(entry.id, bytes); decoded) {
        record = std::move(*decoded);
        out.record = &*record;
      } else {
        out.verdict = {Damage::Record, std::move(decoded.error().message), std::nullopt};
      }
    }
    switch (gives) {
      case PassGives::Verdict:
        break;
      case PassGives::Expanded:
        if (out.exact_size) {
          out.bytes = bytes;
        } else if (lenient && sweep.get_file(entry, bytes)) {
          out.bytes = bytes;
        }
        break;
      case PassGives::Stored:
        if (expand || !out.exact_size) {
          // The stored bytes again: the sweep has them in its window.
          auto stored = database.read_file_data(entry.offset, entry.size);
          bytes = stored ? std::move(*stored) : std::vector<std::uint8_t>{};
        }
        out.bytes = bytes;
        break;
    }
  }

  static void damaged_bytes(DatError error, PassEntry& out) {
    out.verdict.damage = Damage::Bytes;
    out.verdict.reason = describe(error, /*with_file_id=*/false);
    out.verdict.error = std::move(error);
  }
};

bool is_did_mapper(const DatFileEntry& entry, DatKind kind) {
  return DatFileType::from_id_in_dat(entry.id, kind) == DatFileType::DidMapper;
}

// What the block map says of one chosen entry.
struct BlockVerdict {
  std::optional<std::string> reason;  // set when it shares bytes with another owner
  bool cut_short = false;             // its chain was not followed to its end
};

// The verdict of a file whose chain shares bytes with another owner.
Verdict blocks_verdict(std::string reason, std::uint32_t id) {
  DatError error = DatError(DatError::Corruption{reason}).with_context({.file_id = id});
  return {Damage::Blocks, std::move(reason), std::move(error)};
}

// The block map's word on file `id`. A chain cut short is left unread only
// where the map names the file in its damage.
BlockVerdict block_verdict(const BlockReport& report, std::uint32_t id) {
  BlockVerdict out;
  out.reason = report.damage_of(id);
  out.cut_short = out.reason && report.is_cut_short(id);
  return out;
}

// The block map's word on each of `chosen` (ascending ids), or nothing when
// it names no file.
std::vector<BlockVerdict> block_verdicts(const BlockReport& report,
                                         const std::vector<const DatFileEntry*>& chosen) {
  if (report.damaged_files.empty()) return {};
  std::vector<BlockVerdict> out(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) out[i] = block_verdict(report, chosen[i]->id);
  return out;
}

// Reads `entry` as the pass does, given the block map's word on it: a chain
// the map cut short is not read (its bytes are another owner's; with
// `lenient` and `Expanded`, what the lenient read gives is handed over), and
// a file the map names that reads soundly is damaged at the blocks level.
void judged_read(Reader& reader, const DatFileEntry& entry, bool is_record, PassGives gives,
                 bool lenient, const BlockVerdict* block, PassEntry& item) {
  if (block != nullptr && block->cut_short) {
    item = PassEntry{};
    item.entry = &entry;
    item.verdict = blocks_verdict(*block->reason, entry.id);
    if (lenient && gives == PassGives::Expanded && reader.sweep.get_file(entry, reader.bytes)) {
      item.bytes = reader.bytes;
    }
    return;
  }
  reader.read(entry, is_record, gives, lenient, item);
  if (block != nullptr && block->reason && item.verdict.sound()) {
    item.verdict = blocks_verdict(*block->reason, entry.id);
    item.record = nullptr;
    if (!lenient && gives == PassGives::Expanded) item.bytes = {};
  }
}

// Threads for `count` entries: as many as asked, at most one an entry.
std::size_t jobs_for(unsigned asked, std::size_t count) {
  return std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(count, 1));
}

// The first and last-plus-one place of stretch `t` of `jobs` among `count`.
std::pair<std::size_t, std::size_t> stretch_of(std::size_t t, std::size_t jobs, std::size_t count) {
  return {count * t / jobs, count * (t + 1) / jobs};
}

// Runs `work(t)` for every stretch t of `jobs`, each on a thread of its own
// (on the calling thread when there is one), calling `tick`, when given, on
// the calling thread every `kTickEvery` until all are done. With one job, the
// work ticks itself.
void fan_out(std::size_t jobs, const std::function<void()>& tick,
             const std::function<void(std::size_t)>& work) {
  if (jobs == 1) return work(0);
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = jobs;
  std::vector<std::jthread> threads;
  threads.reserve(jobs);
  for (std::size_t t = 0; t < jobs; ++t) {
    threads.emplace_back([&, t] {
      work(t);
      const std::lock_guard lock(mutex);
      if (--running == 0) all_done.notify_all();
    });
  }
  if (tick) {
    std::unique_lock lock(mutex);
    while (!all_done.wait_for(lock, kTickEvery, [&] { return running == 0; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }
}

}  // namespace

std::vector<const DatFileEntry*> entries_chosen(const DatDatabase& database,
                                                const PassOptions& options) {
  const DatKind kind = dat_kind_of(database.header());
  auto wanted = [&](const DatFileEntry& entry) {
    if (options.types.empty()) return true;
    const DatFileType type = DatFileType::from_id_in_dat(entry.id, kind);
    return std::find(options.types.begin(), options.types.end(), type) != options.types.end();
  };
  std::vector<const DatFileEntry*> out;
  if (!options.ids.empty()) {
    std::vector<std::uint32_t> ids = options.ids;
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

struct PassReader::State {
  explicit State(const DatDatabase& database)
      : reader(database), kind(dat_kind_of(database.header())) {}
  Reader reader;
  DatKind kind;
  PassEntry entry;
};

PassReader::PassReader(const DatDatabase& database) : state_(std::make_unique<State>(database)) {}
PassReader::PassReader(PassReader&&) noexcept = default;
PassReader::~PassReader() = default;

const PassEntry& PassReader::read(const DatFileEntry& entry, PassGives gives, bool lenient) {
  const DatDatabase& database = state_->reader.database;
  std::optional<BlockVerdict> block;
  if (database.header().block_size >= 5) {
    if (const BlockReport& report = detail::kept_block_report(database);
        !report.damaged_files.empty()) {
      block = block_verdict(report, entry.id);
    }
  }
  judged_read(state_->reader, entry, is_did_mapper(entry, state_->kind), gives, lenient,
              block ? &*block : nullptr, state_->entry);
  return state_->entry;
}

Verdict verdict_of(const DatDatabase& database, const DatFileEntry& entry) {
  PassReader reader(database);
  return reader.read(entry).verdict;
}

PassResult for_each_entry(const DatDatabase& database, const PassOptions& options,
                          const std::function<void(const PassEntry&)>& visit) {
  const DatKind kind = dat_kind_of(database.header());
  const std::vector<const DatFileEntry*> chosen = entries_chosen(database, options);
  const std::vector<std::uint32_t> order = detail::file_order(chosen);

  const BlockReport* map = options.blocks;
  if (map == nullptr && options.judge_blocks && database.header().block_size >= 5 &&
      !chosen.empty()) {
    map = &detail::kept_block_report(database);
  }
  const std::vector<BlockVerdict> by_blocks =
      map ? block_verdicts(*map, chosen) : std::vector<BlockVerdict>{};

  const std::size_t jobs = jobs_for(options.jobs, chosen.size());
  std::atomic<std::size_t> first_damaged = chosen.size();  // by index, when stopping at damage
  std::atomic<std::size_t> visited = 0;
  std::atomic<std::size_t> damaged = 0;
  std::atomic<std::uint64_t> bytes = 0;

  auto read_stretch = [&](std::size_t stretch) {
    Reader reader(database);
    PassEntry item;
    const auto [first, last] = stretch_of(stretch, jobs, chosen.size());
    for (std::size_t k = first; k < last; ++k) {
      if (options.stop.stop_requested()) return;
      const std::size_t index = order[k];
      if (options.stop_at_damage && index > first_damaged) continue;
      const DatFileEntry& entry = *chosen[index];
      const BlockVerdict* block = by_blocks.empty() ? nullptr : &by_blocks[index];
      judged_read(reader, entry, is_did_mapper(entry, kind), options.gives, options.lenient,
                  block, item);
      item.index = index;
      if (!item.verdict.sound()) {
        ++damaged;
        if (options.stop_at_damage) {
          std::size_t seen = first_damaged;
          while (index < seen && !first_damaged.compare_exchange_weak(seen, index)) {
          }
        }
      }
      bytes += item.exact_size ? *item.exact_size : item.bytes.size();
      ++visited;
      visit(item);
      if (jobs == 1 && options.tick) options.tick();
    }
  };

  fan_out(jobs, options.tick, read_stretch);
  return PassResult{
      .selected = chosen.size(), .visited = visited, .damaged = damaged, .bytes = bytes};
}

std::string_view to_string(Damage damage) {
  switch (damage) {
    case Damage::None:
      return "none";
    case Damage::Bytes:
      return "bytes";
    case Damage::Record:
      return "record";
    case Damage::Blocks:
      return "blocks";
  }
  return "none";
}

namespace {

// What one thread of a whole-archive check found in its stretch: the blocks
// its reads visited, claimed as the map claims them (how many each chain
// claimed, how its walk ended), the entries it did not read because their
// chain met a block claimed before, and the damaged entries it read.
struct StretchCheck {
  explicit StretchCheck(detail::BlockClaims claims) : claims(std::move(claims)) {}
  detail::BlockClaims claims;
  std::vector<detail::ChainNote> notes;  // of a stretch after the first
  std::vector<std::uint32_t> cut_short;  // of the first stretch
  std::vector<const DatFileEntry*> unread;
  std::vector<ArchiveCheck::Damaged> damaged;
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
  for (std::size_t t = 1; t < jobs; ++t) {
    stretches.emplace_back(nodes).claims.blocks.clear();  // the slots the nodes took
  }
  stretches.insert(stretches.begin(), StretchCheck(std::move(nodes)));

  fan_out(jobs, options.tick, [&](std::size_t t) {
    StretchCheck& mine = stretches[t];
    detail::BlockClaims& claims = mine.claims;
    std::optional<detail::PointerReader> resume;  // for walks a failed read left
    Reader reader(database);
    PassEntry item;
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    // The first stretch's walk is the map's own: its chains need no notes
    // to be replayed, only which were cut short.
    const bool replayed = t != 0;
    if (replayed) mine.notes.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
      if (options.stop.stop_requested()) return;
      const DatFileEntry& entry = *in_order[k];
      const std::size_t before = claims.blocks.size();
      claims.begin({BlockOwner::Kind::File, entry.id});
      reader.read(entry, is_did_mapper(entry, kind), PassGives::Verdict, false, item, &claims);
      // Its read stopped where its chain met a block claimed before it.
      const bool unread = claims.stop() == detail::WalkStop::Other;
      if (unread) {
        mine.unread.push_back(&entry);
        item.verdict = {Damage::Blocks, {}, std::nullopt};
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
      if (!unread && !item.verdict.sound()) {
        mine.damaged.push_back({&entry, item.verdict});
      }
      if (each) each(item);
      if (jobs == 1 && options.tick) options.tick();
    }
  });

  ArchiveCheck out;
  out.entries = in_order.size();
  if (options.stop.stop_requested()) return out;

  // The map: the first stretch's claims, then the others' replayed.
  std::vector<std::uint32_t> cut_short = std::move(stretches[0].cut_short);
  detail::BlockClaims claims = std::move(stretches[0].claims);
  for (std::size_t t = 1; t < jobs; ++t) {
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    detail::replay_chains(claims, pointers, stretches[t].claims, stretches[t].notes,
                          std::span(in_order).subspan(first, last - first), cut_short,
                          std::span(first_left_out).subspan(first, last - first));
    stretches[t].claims = detail::BlockClaims(database);  // its blocks are not needed again
  }
  out.blocks = detail::finish_map(database, std::move(claims), pointers, node_blocks,
                                  std::move(cut_short), first_left_out)
                   .report;
  const BlockReport& report = out.blocks;
  detail::keep_block_report(database, report);  // the handle's strict reads use it

  // Every entry's verdict at last: cut short by the map, damaged as read, or
  // named by the map where it read soundly.
  std::vector<std::uint32_t> listed;
  for (StretchCheck& stretch : stretches) {
    for (ArchiveCheck::Damaged& one : stretch.damaged) {
      if (BlockVerdict block = block_verdict(report, one.entry->id); block.cut_short) {
        one.verdict = blocks_verdict(std::move(*block.reason), one.entry->id);
      }
      listed.push_back(one.entry->id);
      out.damaged.push_back(std::move(one));
    }
    for (const DatFileEntry* entry : stretch.unread) {
      listed.push_back(entry->id);
      if (BlockVerdict block = block_verdict(report, entry->id); block.cut_short) {
        out.damaged.push_back({entry, blocks_verdict(std::move(*block.reason), entry->id)});
      } else if (Verdict verdict = verdict_of(database, *entry); !verdict.sound()) {
        out.damaged.push_back({entry, std::move(verdict)});
      } else {
        listed.pop_back();  // the map names it, or not, below
      }
    }
  }
  std::sort(listed.begin(), listed.end());
  for (const std::uint32_t id : report.damaged_files) {
    const DatFileEntry* entry = database.directory().find(id);
    if (entry == nullptr || std::binary_search(listed.begin(), listed.end(), id)) continue;
    out.damaged.push_back({entry, blocks_verdict(report.damage_of(id).value_or(""), id)});
  }
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const auto& a, const auto& b) { return a.entry->id < b.entry->id; });
  return out;
}

}  // namespace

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
  std::mutex mutex;
  const PassResult result = for_each_entry(database, pass, [&](const PassEntry& e) {
    if (each) each(e);
    if (e.verdict.sound()) return;
    const std::lock_guard lock(mutex);
    out.damaged.push_back({e.entry, e.verdict});
  });
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const auto& a, const auto& b) { return a.entry->id < b.entry->id; });
  out.entries = result.selected;
  return out;
}

std::expected<std::vector<std::uint8_t>, DatError> stored_bytes(const DatDatabase& database,
                                                                const DatFileEntry& entry) {
  return database.read_file_data(entry.offset, entry.size);
}

std::expected<ReadWithDamage, DatError> read_with_damage(const DatDatabase& database,
                                                         std::uint32_t id, bool lenient) {
  ReadWithDamage out;
  auto read = database.get_file_exact(id, out.bytes);
  if (read) return out;
  if (!lenient || read.error().kind() == DatError::Kind::NotFound) {
    return std::unexpected(std::move(read.error()));
  }
  out.damage = std::move(read.error());
  if (auto again = database.get_file(id, out.bytes); !again) {
    return std::unexpected(std::move(again.error()));
  }
  return out;
}

}  // namespace brackwater_dat
