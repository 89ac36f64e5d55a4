#include "brackwater_dat/archive_pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brackwater_dat/file_sweep.hpp"

namespace brackwater_dat {
namespace {

constexpr auto kTickEvery = std::chrono::milliseconds(100);

// One thread's reading: its sweep, its buffer, and the verdict of each entry
// read through them.
struct Reader {
  explicit Reader(const DatDatabase& database) : database(database), sweep(database) {}

  const DatDatabase& database;
  FileSweep sweep;
  std::vector<std::uint8_t> bytes;
  std::optional<DidMapper> record;

  // Reads `entry` as `gives` asks and fills in `out`.
  void read(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
            PassEntry& out) {
    record.reset();
    out.entry = &entry;
    out.verdict = {};
    out.exact_size.reset();
    out.bytes = {};
    out.record = nullptr;
    const bool expand = is_record || gives == PassGives::Expanded;
    if (expand) {
      if (auto read = sweep.get_file_exact(entry, bytes); read) {
        out.exact_size = bytes.size();
      } else {
        damaged_bytes(std::move(read.error()), out);
      }
    } else if (auto size = sweep.exact_size(entry, bytes); size) {
      out.exact_size = *size;  // `bytes` holds the stored bytes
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

// The block map's word on each of `chosen` (ascending ids), or nothing when
// it names no file.
std::vector<BlockVerdict> block_verdicts(const BlockReport& report,
                                         const std::vector<const DatFileEntry*>& chosen) {
  if (report.damaged_files.empty()) return {};
  std::vector<BlockVerdict> out(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    out[i].reason = report.damage_of(chosen[i]->id);
    out[i].cut_short = out[i].reason && report.is_cut_short(chosen[i]->id);
  }
  return out;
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
  state_->reader.read(entry, is_did_mapper(entry, state_->kind), gives, lenient, state_->entry);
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
  // Each entry's place in id order, then the places in file order.
  std::vector<std::uint32_t> order(chosen.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const DatFileEntry& x = *chosen[a];
    const DatFileEntry& y = *chosen[b];
    return x.offset != y.offset ? x.offset < y.offset : x.id < y.id;
  });

  const std::vector<BlockVerdict> by_blocks =
      options.blocks ? block_verdicts(*options.blocks, chosen) : std::vector<BlockVerdict>{};

  const std::size_t jobs =
      std::clamp<std::size_t>(options.jobs, 1, std::max<std::size_t>(chosen.size(), 1));
  std::atomic<std::size_t> first_damaged = chosen.size();  // by index, when stopping at damage
  std::atomic<std::size_t> visited = 0;
  std::atomic<std::size_t> damaged = 0;
  std::atomic<std::uint64_t> bytes = 0;

  auto read_stretch = [&](std::size_t stretch) {
    Reader reader(database);
    PassEntry item;
    for (std::size_t k = chosen.size() * stretch / jobs; k < chosen.size() * (stretch + 1) / jobs;
         ++k) {
      if (options.stop.stop_requested()) return;
      const std::size_t index = order[k];
      if (options.stop_at_damage && index > first_damaged) continue;
      const DatFileEntry& entry = *chosen[index];
      const BlockVerdict* block = by_blocks.empty() ? nullptr : &by_blocks[index];
      if (block != nullptr && block->cut_short) {
        item = PassEntry{};
        item.entry = &entry;
        item.verdict = {Damage::Blocks, *block->reason, std::nullopt};
      } else {
        reader.read(entry, is_did_mapper(entry, kind), options.gives, options.lenient, item);
        if (block != nullptr && block->reason && item.verdict.sound()) {
          item.verdict = {Damage::Blocks, *block->reason, std::nullopt};
        }
      }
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

  if (jobs == 1) {
    read_stretch(0);
  } else {
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t running = jobs;
    {
      std::vector<std::jthread> threads;
      threads.reserve(jobs);
      for (std::size_t t = 0; t < jobs; ++t) {
        threads.emplace_back([&, t] {
          read_stretch(t);
          const std::lock_guard lock(mutex);
          if (--running == 0) all_done.notify_all();
        });
      }
      if (options.tick) {
        std::unique_lock lock(mutex);
        while (!all_done.wait_for(lock, kTickEvery, [&] { return running == 0; })) {
          lock.unlock();
          options.tick();
          lock.lock();
        }
      }
    }
  }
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

ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& each) {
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
