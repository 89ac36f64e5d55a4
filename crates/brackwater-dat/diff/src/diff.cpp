#include "brackwater_dat/diff.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <variant>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::diff {

using namespace brackwater_dat;
using utils::hex8;

std::string_view to_string(Change change) {
  switch (change) {
    case Change::Added:
      return "added";
    case Change::Removed:
      return "removed";
    case Change::Content:
      return "changed";
    case Change::Metadata:
      return "metadata";
    case Change::Damaged:
      return "damaged";
  }
  return "changed";
}

namespace {

// One side of one id: its entry, and what the judge gave of it.
struct Side {
  const DatFileEntry* entry = nullptr;
  std::vector<std::uint8_t> stored;    // the stored bytes
  std::vector<std::uint8_t> expanded;  // the expanded bytes, when needed
  std::optional<std::string> damage;   // the judge's reason, when not sound
  std::optional<brackwater_dat::DidMapper> record;
};

// Each thread's judges, one for each archive.
struct Judges {
  Judge old_side;
  Judge new_side;
};

bool wanted(const Options& options, std::uint32_t id, DatKind kind) {
  if (options.ids && !std::binary_search(options.ids->begin(), options.ids->end(), id)) {
    return false;
  }
  if (options.types.empty()) return true;
  const DatFileType type = DatFileType::from_id_in_dat(id, kind);
  return std::find(options.types.begin(), options.types.end(), type) != options.types.end();
}

std::vector<const DatFileEntry*> selected(const DatDatabase& archive, const Options& options) {
  const DatKind kind = dat_kind_of(archive.header());
  std::vector<const DatFileEntry*> out;
  out.reserve(archive.directory().size());
  for (const DatFileEntry& entry : archive.directory()) {
    if (wanted(options, entry.id, kind)) out.push_back(&entry);
  }
  return out;  // in ascending id order, as the directory iterates
}

// Reads a side's stored bytes and its verdict (the judge reads a record
// whole to decode it).
void read_stored(Judge& judge, Side& side) {
  const PassEntry& e = judge.read(*side.entry, PassGives::Stored);
  side.stored.assign(e.bytes.begin(), e.bytes.end());
  side.damage = e.verdict.sound() ? std::nullopt : std::optional(e.verdict.reason);
  side.record.reset();
}

// The expanded bytes of a side: as read exactly, or, where the side is
// damaged, what a lenient read gives (compared only when the diff is
// lenient). A record comes with them; a damaged one is decoded as far as a
// lenient comparison shows its keys.
void expand(Judge& judge, Side& side, bool is_record) {
  const PassEntry& e = judge.read(*side.entry, PassGives::Expanded, /*lenient=*/true);
  side.expanded.assign(e.bytes.begin(), e.bytes.end());
  if (e.record != nullptr) {
    side.record = *e.record;
  } else if (is_record) {
    if (auto decoded = decode_did_mapper_exact(side.entry->id, side.expanded)) {
      side.record = std::move(*decoded);
    }
  }
}

using IdTable = std::unordered_map<std::uint32_t, std::uint32_t>;
using NameTable = std::unordered_map<std::uint32_t, std::string>;

template <class Table, class Show>
void compare_table(const std::string& name, const Table& old_table, const Table& new_table,
                   Show show, std::vector<KeyChange>& out) {
  std::map<std::uint32_t, KeyChange> changes;
  for (const auto& [key, value] : old_table) {
    const auto there = new_table.find(key);
    if (there == new_table.end()) {
      changes[key] = {name, key, show(value), std::nullopt};
    } else if (there->second != value) {
      changes[key] = {name, key, show(value), show(there->second)};
    }
  }
  for (const auto& [key, value] : new_table) {
    if (!old_table.contains(key)) changes[key] = {name, key, std::nullopt, show(value)};
  }
  for (auto& [key, change] : changes) out.push_back(std::move(change));
}

std::vector<KeyChange> record_changes(const brackwater_dat::DidMapper& a,
                                      const brackwater_dat::DidMapper& b) {
  auto as_id = [](std::uint32_t value) { return hex8(value); };
  auto as_name = [](const std::string& value) { return value; };
  std::vector<KeyChange> out;
  const auto old_tables = tables_of(a);
  const auto new_tables = tables_of(b);
  for (std::size_t t = 0; t < old_tables.size(); ++t) {
    const std::string name(old_tables[t].name);
    std::visit(
        [&](const auto* old_map) {
          using Map = std::decay_t<decltype(*old_map)>;
          const Map& new_map = *std::get<const Map*>(new_tables[t].map);
          if constexpr (std::is_same_v<Map, std::unordered_map<std::uint32_t, std::uint32_t>>) {
            compare_table(name, *old_map, new_map, as_id, out);
          } else {
            compare_table(name, *old_map, new_map, as_name, out);
          }
        },
        old_tables[t].map);
  }
  return out;
}

// The difference at one id present on both sides, if any. Sets `unchanged`
// where the id is damaged alike on two sides that do not differ.
std::optional<EntryDiff> compare(Judges& judges, Side& a, Side& b, const Options& options,
                                 DatKind kind, bool& unchanged) {
  read_stored(judges.old_side, a);
  read_stored(judges.new_side, b);
  const bool same_stored =
      a.stored == b.stored && a.entry->is_compressed() == b.entry->is_compressed();
  bool same_content = same_stored;
  if (!same_stored) {
    const bool is_record =
        DatFileType::from_id_in_dat(b.entry->id, kind) == DatFileType::DidMapper;
    expand(judges.old_side, a, is_record);
    expand(judges.new_side, b, is_record);
    same_content = a.expanded == b.expanded;
  }
  const bool damaged = (a.damage || b.damage) && !options.lenient;
  // The common case, settled before anything is built: nothing differs.
  const bool same_metadata = a.entry->timestamp == b.entry->timestamp &&
                             a.entry->version == b.entry->version &&
                             a.entry->bit_flags == b.entry->bit_flags;
  if (!damaged && same_stored && same_metadata) return std::nullopt;
  EntryDiff diff;
  diff.id = b.entry->id;
  diff.type = std::string(DatFileType::from_id_in_dat(diff.id, kind).name());
  diff.old_entry = *a.entry;
  diff.new_entry = *b.entry;
  if (damaged) {
    diff.change = Change::Damaged;
    diff.old_damage = a.damage;
    diff.new_damage = b.damage;
    unchanged =
        same_stored && same_metadata && a.entry->size == b.entry->size && a.damage == b.damage;
    return diff;
  }
  if (!same_content) {
    diff.change = Change::Content;
    diff.old_size = a.expanded.size();
    diff.new_size = b.expanded.size();
    const auto mismatch =
        std::mismatch(a.expanded.begin(), a.expanded.end(), b.expanded.begin(), b.expanded.end());
    diff.first_difference = static_cast<std::uint64_t>(mismatch.first - a.expanded.begin());
    if (a.record && b.record) diff.keys = record_changes(*a.record, *b.record);
    return diff;
  }
  if (a.entry->timestamp != b.entry->timestamp) diff.fields.push_back("timestamp");
  if (a.entry->version != b.entry->version) diff.fields.push_back("version");
  if (a.entry->bit_flags != b.entry->bit_flags) diff.fields.push_back("bit_flags");
  if (!same_stored) diff.fields.push_back("stored");
  if (diff.fields.empty()) return std::nullopt;
  diff.change = Change::Metadata;
  return diff;
}

// Whether the two archives' files hold the same bytes, read side by side 64
// KiB at a time (as `cmp` reads; a buffer below the C library's threshold for
// a mapping of its own, which on some machines is much slower to read into):
// a read a piece where comparing id by id makes two a file. `jobs` threads
// each compare a stretch of the file; the first to find a difference ends
// the others. A read that fails says no; the comparison id by id then
// reports it.
bool same_files(const DatDatabase& a, const DatDatabase& b, unsigned jobs) {
  if (a.file_length() != b.file_length() || !(a.header() == b.header())) return false;
  constexpr std::uint64_t kPiece = std::uint64_t{64} << 10;
  const std::uint64_t pieces = (a.file_length() + kPiece - 1) / kPiece;
  const std::size_t stretches = std::clamp<std::uint64_t>(jobs, 1, std::max<std::uint64_t>(pieces, 1));
  std::atomic<bool> differ = false;
  fan_out(stretches, [&](std::size_t t, const StopToken&) {
    std::vector<std::uint8_t> x(kPiece);
    std::vector<std::uint8_t> y(kPiece);
    const std::uint64_t first = pieces * t / stretches;
    const std::uint64_t last = pieces * (t + 1) / stretches;
    for (std::uint64_t piece = first; piece < last && !differ; ++piece) {
      const std::uint64_t at = piece * kPiece;
      const auto n = static_cast<std::size_t>(std::min(kPiece, a.file_length() - at));
      if (!a.read_bytes(at, std::span(x).first(n)) || !b.read_bytes(at, std::span(y).first(n)) ||
          std::memcmp(x.data(), y.data(), n) != 0) {
        differ = true;
      }
    }
  });
  return !differ;
}

// The ids of two archives with the same bytes: each the same everywhere, and
// damaged alike on both sides where its strict read (or a record's decoding)
// fails. The
// files are read on one side only, in the order they lie in the file, each of
// `options.jobs` threads sweeping one stretch of them.
std::vector<EntryDiff> damage_on_both_sides(const Archive& archive, const Options& options,
                                            std::stop_token stop = {}) {
  const DatKind kind = dat_kind_of(archive.header());
  const PassOptions pass{.types = options.types,
                         .ids = options.ids,
                         .jobs = options.jobs,
                         .stop = std::move(stop),
                         .tick = options.tick};
  // The check's one reading of the archive: the damaged entries with their
  // reasons, in id order.
  ArchiveCheck found = archive.check(pass, [&](const PassEntry&) {
    if (options.step) options.step();
  });
  std::vector<EntryDiff> out;
  out.reserve(found.damaged.size());
  for (ArchiveCheck::Damaged& damaged : found.damaged) {
    EntryDiff& diff = out.emplace_back();
    diff.id = damaged.entry->id;
    diff.type = std::string(DatFileType::from_id_in_dat(diff.id, kind).name());
    diff.old_entry = *damaged.entry;
    diff.new_entry = *damaged.entry;
    diff.change = Change::Damaged;
    diff.old_damage = damaged.reason;
    diff.new_damage = std::move(damaged.reason);
  }
  return out;
}

// Steps counted on any thread, each into a count on a cache line of its own
// that the thread picks: threads counting every entry into one would take
// its line from each other at every step (a fifth of the comparison of two
// copies of 300,000 entries).
class StepCount {
 public:
  void add() {
    // The thread's id mixed (ids of threads are addresses far apart, alike
    // in their low bits), its top bits the place.
    const std::uint64_t mixed =
        std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ULL;
    counts_[mixed >> 59].value.fetch_add(1, std::memory_order_relaxed);
  }
  std::size_t total() const {
    std::size_t sum = 0;
    for (const Count& count : counts_) sum += count.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Count {
    std::atomic<std::size_t> value = 0;
  };
  std::array<Count, 32> counts_;
};

}  // namespace

Result diff(const Archive& old_side, const Archive& new_side, const Options& options) {
  const DatDatabase& old_archive = old_side.database();
  const DatDatabase& new_archive = new_side.database();
  if (options.ids && options.ids->empty()) return {};  // an empty choice compares nothing
  // Of two byte copies, the ids either side chooses are the ids one side does.
  const auto compared_in_copies = [&] { return selected(old_archive, options).size(); };
  if (options.lenient && same_files(old_archive, new_archive, options.jobs)) {
    // Compared leniently, equal files differ nowhere.
    return Result{.compared = compared_in_copies()};
  }
  if (!options.lenient && old_archive.file_length() == new_archive.file_length() &&
      old_archive.header() == new_archive.header()) {
    // Two files that may be byte copies: the damage both would share is
    // looked for while the bytes are compared, and given up once they
    // differ. Its steps are counted and given once the copy is known.
    std::stop_source differ;
    bool same = false;
    StepCount steps;
    Options counted = options;
    counted.step = options.step ? std::function<void()>([&steps] { steps.add(); }) : nullptr;
    counted.tick = {};
    std::vector<EntryDiff> damage;
    fan_out(
        2,
        [&](std::size_t t, const std::stop_token&) {
          if (t == 0) {
            same = same_files(old_archive, new_archive, options.jobs);
            if (!same) differ.request_stop();
          } else {
            damage = damage_on_both_sides(new_side, counted, differ.get_token());
          }
        },
        options.tick);
    if (same) {
      if (options.step) {
        for (std::size_t k = steps.total(); k > 0; --k) options.step();
      }
      return Result{
          .compared = compared_in_copies(), .entries = {}, .damaged_unchanged = std::move(damage)};
    }
  }
  const auto olds = selected(old_archive, options);
  const auto news = selected(new_archive, options);
  // The union of ids, in order, each with its entry on either side.
  std::vector<std::pair<const DatFileEntry*, const DatFileEntry*>> ids;
  ids.reserve(std::max(olds.size(), news.size()));
  for (std::size_t i = 0, j = 0; i < olds.size() || j < news.size();) {
    if (j == news.size() || (i < olds.size() && olds[i]->id < news[j]->id)) {
      ids.emplace_back(olds[i++], nullptr);
    } else if (i == olds.size() || news[j]->id < olds[i]->id) {
      ids.emplace_back(nullptr, news[j++]);
    } else {
      ids.emplace_back(olds[i++], news[j++]);
    }
  }
  const DatKind old_kind = dat_kind_of(old_archive.header());
  const DatKind new_kind = dat_kind_of(new_archive.header());
  // Most ids do not differ: each thread keeps only the differences it finds,
  // with their index, and they are put in id order at the end.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, EntryDiff>> found;
  std::vector<std::pair<std::size_t, EntryDiff>> unchanged;
  const std::size_t jobs = std::clamp<std::size_t>(options.jobs, 1, std::max<std::size_t>(ids.size(), 1));
  // The judges weigh each side's blocks by its own block map, as `check`
  // does, lenient or not (lenient, the bytes compared are what a lenient read
  // gives, and damage is not reported); the maps are made first, on the
  // threads, not by the first judge to ask while the others wait.
  const auto rule_of = [&](const Archive& side) {
    return JudgeRule{.blocks = &side.blocks(static_cast<unsigned>(jobs))};
  };
  const JudgeRule old_rule = rule_of(old_side);
  const JudgeRule new_rule = rule_of(new_side);
  // The ids in the order the new side's files lie (the old side's, for an id
  // removed), each thread a stretch of them: each thread's sweeps go forward
  // through its part of both files, which two versions mostly share, so each
  // side is read about once, not once a thread.
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto offset_of = [&](std::size_t i) {
    const DatFileEntry* entry = ids[i].second != nullptr ? ids[i].second : ids[i].first;
    return entry->offset;
  };
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const std::uint32_t ox = offset_of(x);
    const std::uint32_t oy = offset_of(y);
    return ox != oy ? ox < oy : x < y;
  });
  const auto compare_some = [&](std::size_t t, const std::stop_token& failed) {
    Judges judges{Judge(old_archive, old_rule), Judge(new_archive, new_rule)};
    Side a, b;
    const std::size_t first = order.size() * t / jobs;
    const std::size_t last = order.size() * (t + 1) / jobs;
    for (std::size_t k = first; k < last && !failed.stop_requested(); ++k) {
      const std::size_t i = order[k];
      const auto [old_entry, new_entry] = ids[i];
      std::optional<EntryDiff> one;
      bool damaged_alike = false;
      if (old_entry == nullptr || new_entry == nullptr) {
        one.emplace();
        const DatFileEntry& entry = old_entry ? *old_entry : *new_entry;
        one->id = entry.id;
        one->type = std::string(
            DatFileType::from_id_in_dat(entry.id, old_entry ? old_kind : new_kind).name());
        one->change = old_entry ? Change::Removed : Change::Added;
        (old_entry ? one->old_entry : one->new_entry) = entry;
        // Present on one side only, it is still judged: its damage is trouble.
        if (!options.lenient) {
          const Verdict& verdict = (old_entry ? judges.old_side : judges.new_side).read(entry).verdict;
          if (!verdict.sound()) (old_entry ? one->old_damage : one->new_damage) = verdict.reason;
        }
      } else {
        a.entry = old_entry;
        b.entry = new_entry;
        one = compare(judges, a, b, options, new_kind, damaged_alike);
      }
      if (one) {
        const std::lock_guard lock(mutex);
        (damaged_alike ? unchanged : found).emplace_back(i, std::move(*one));
      }
      if (options.step) options.step();
      if (jobs == 1 && options.tick) options.tick();
    }
  };
  fan_out(jobs, compare_some, options.tick);
  auto in_order = [](std::vector<std::pair<std::size_t, EntryDiff>>& some) {
    std::sort(some.begin(), some.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<EntryDiff> out;
    out.reserve(some.size());
    for (auto& one : some) out.push_back(std::move(one.second));
    return out;
  };
  return Result{
      .compared = ids.size(), .entries = in_order(found), .damaged_unchanged = in_order(unchanged)};
}

std::expected<std::optional<std::vector<std::uint32_t>>, std::vector<std::string>>
ids_on_either_side(const Archive& old_side, const Archive& new_side, const Selection& selection) {
  const DatDatabase& old_archive = old_side.database();
  const DatDatabase& new_archive = new_side.database();
  if (!selection.narrows_ids()) return std::nullopt;
  const Selected olds = select_entries(old_archive, selection);
  const Selected news = select_entries(new_archive, selection);
  std::vector<std::string> unmatched;
  for (const std::string& text : olds.unmatched) {
    if (std::find(news.unmatched.begin(), news.unmatched.end(), text) != news.unmatched.end()) {
      unmatched.push_back(text);
    }
  }
  if (!unmatched.empty()) return std::unexpected(std::move(unmatched));
  std::vector<std::uint32_t> ids = olds.ids();
  const std::vector<std::uint32_t> more = news.ids();
  ids.insert(ids.end(), more.begin(), more.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace brackwater_dat::diff
