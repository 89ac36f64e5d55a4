#include "brackwater_dat/diff.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <unordered_map>
#include <type_traits>
#include <variant>

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/utils.hpp"
#include "byte_digest.hpp"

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

using detail::Digest;
using detail::DigestKey;

// What one side's one reading found of an entry.
struct Seen {
  Digest stored;      // of the stored bytes the judge gives of it
  SharedText damage;  // the verdict's reason, where it is damaged
  bool damaged = false;
};

// What one side's one reading found of each entry, by its place in the
// directory (those not chosen left as they are).
using Reading = std::vector<Seen>;

// The options' choice as a pass takes it.
PassOptions pass_of(const Options& options) {
  PassOptions pass;
  pass.types = options.types;
  pass.ids = options.ids;
  pass.jobs = options.jobs;
  return pass;
}

// One side's chosen entries read once, as the check reads them (in file
// order on the threads, the block map made from the same reads where the
// archive has none): each one's verdict, and a digest of the stored bytes
// the judge gives of it. `step` is called for each entry. On a thread of
// `diff`'s own: the calling thread ticks.
Reading read_side(const Archive& side, const Options& options, const DigestKey& key) {
  const Directory& directory = side.directory();
  const DatFileEntry* const first = directory.begin();
  Reading reading(directory.size());
  PassOptions pass = pass_of(options);
  pass.read_gives = PassGives::Stored;
  pass.on_read = [&](const PassEntry& e) { reading[e.entry - first].stored = key.of(e.bytes); };
  side.pass(std::move(pass), [&](const PassEntry& e) {
    if (!e.verdict.sound()) {
      Seen& seen = reading[e.entry - first];
      seen.damaged = true;
      seen.damage = e.verdict.reason;
    }
    if (options.step) options.step();
  });
  // A chain the map cuts short is not read: the judge gives no bytes of it
  // (the thread that met it while the map was made may have read some).
  const BlockReport& map = side.blocks();
  for (const std::uint32_t id : map.damaged_files) {
    const DatFileEntry* entry = directory.find(id);
    if (entry != nullptr && map.is_cut_short(id)) reading[entry - first].stored = key.of({});
  }
  return reading;
}

// One side of an id present on both: its entry, what its side's reading
// found, and the expanded bytes, where they are needed.
struct Side {
  const DatFileEntry* entry = nullptr;
  const Seen* seen = nullptr;
  std::vector<std::uint8_t> expanded;
  std::optional<brackwater_dat::DidMapper> record;
  std::optional<std::string> damage() const {
    return seen->damaged ? std::optional<std::string>(seen->damage.str()) : std::nullopt;
  }
};

// The expanded bytes of a side: as read exactly, or, where the side is
// damaged, what a lenient read gives (compared only when the diff is
// lenient). A record comes with them; a damaged one is decoded as far as a
// lenient comparison shows its keys.
void expand(Judge& judge, Side& side, bool is_record) {
  const PassEntry& e = judge.read(*side.entry, PassGives::Expanded, /*lenient=*/true);
  side.expanded.assign(e.bytes.begin(), e.bytes.end());
  side.record.reset();
  if (e.record != nullptr) {
    side.record = *e.record;
  } else if (is_record) {
    if (auto decoded = decode_did_mapper_exact(side.entry->id, side.expanded)) {
      side.record = std::move(*decoded);
    }
  }
}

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

EntryDiff both_sides(const Side& a, const Side& b, DatKind kind) {
  EntryDiff diff;
  diff.id = b.entry->id;
  diff.type = std::string(DatFileType::from_id_in_dat(diff.id, kind).name());
  diff.old_entry = *a.entry;
  diff.new_entry = *b.entry;
  return diff;
}

bool same_stored(const Side& a, const Side& b) {
  return a.seen->stored == b.seen->stored && a.entry->is_compressed() == b.entry->is_compressed();
}

// The fields of the entry that differ, beside the bytes.
std::vector<std::string> fields_that_differ(const Side& a, const Side& b) {
  std::vector<std::string> fields;
  if (a.entry->timestamp != b.entry->timestamp) fields.push_back("timestamp");
  if (a.entry->version != b.entry->version) fields.push_back("version");
  if (a.entry->bit_flags != b.entry->bit_flags) fields.push_back("bit_flags");
  return fields;
}

// What the two readings settle of an id present on both sides: that it does
// not differ, how it differs, or (`needs_bytes`) that its stored bytes differ
// and the expanded ones must be compared. Sets `unchanged` where it is
// damaged alike on two sides that do not differ.
std::optional<EntryDiff> settle(const Side& a, const Side& b, const Options& options,
                                DatKind kind, bool& unchanged, bool& needs_bytes) {
  const bool same = same_stored(a, b);
  const bool damaged = (a.seen->damaged || b.seen->damaged) && !options.lenient;
  std::vector<std::string> fields = fields_that_differ(a, b);
  if (!damaged && same && fields.empty()) return std::nullopt;  // the common case
  if (!damaged && !same) {
    needs_bytes = true;
    return std::nullopt;
  }
  EntryDiff diff = both_sides(a, b, kind);
  if (damaged) {
    diff.change = Change::Damaged;
    diff.old_damage = a.damage();
    diff.new_damage = b.damage();
    unchanged = same && fields.empty() && a.entry->size == b.entry->size &&
                a.seen->damage == b.seen->damage;
    return diff;
  }
  diff.change = Change::Metadata;
  diff.fields = std::move(fields);
  return diff;
}

// The difference at an id whose stored bytes differ, from its expanded bytes.
std::optional<EntryDiff> compare_bytes(Judge& old_judge, Judge& new_judge, Side& a, Side& b,
                                       DatKind kind) {
  const bool is_record = DatFileType::from_id_in_dat(b.entry->id, kind) == DatFileType::DidMapper;
  expand(old_judge, a, is_record);
  expand(new_judge, b, is_record);
  EntryDiff diff = both_sides(a, b, kind);
  if (a.expanded != b.expanded) {
    diff.change = Change::Content;
    diff.old_size = a.expanded.size();
    diff.new_size = b.expanded.size();
    const auto mismatch =
        std::mismatch(a.expanded.begin(), a.expanded.end(), b.expanded.begin(), b.expanded.end());
    diff.first_difference = static_cast<std::uint64_t>(mismatch.first - a.expanded.begin());
    if (a.record && b.record) diff.keys = record_changes(*a.record, *b.record);
    return diff;
  }
  diff.change = Change::Metadata;
  diff.fields = fields_that_differ(a, b);
  diff.fields.push_back("stored");  // the same bytes stored another way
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

// The ids of two archives with the same bytes, from one side's reading: each
// the same everywhere, and damaged alike on both sides where its verdict
// says so.
std::vector<EntryDiff> damage_on_both_sides(const Archive& archive, const Reading& reading,
                                            const std::vector<const DatFileEntry*>& chosen) {
  const DatKind kind = archive.kind();
  const DatFileEntry* const first = archive.directory().begin();
  std::vector<EntryDiff> out;
  for (const DatFileEntry* entry : chosen) {
    const Seen& seen = reading[entry - first];
    if (!seen.damaged) continue;
    EntryDiff& diff = out.emplace_back();
    diff.id = entry->id;
    diff.type = std::string(DatFileType::from_id_in_dat(diff.id, kind).name());
    diff.old_entry = *entry;
    diff.new_entry = *entry;
    diff.change = Change::Damaged;
    diff.old_damage = seen.damage.str();
    diff.new_damage = seen.damage.str();
  }
  return out;
}

// An id on one side only: added or removed, and damaged where its verdict
// says so (unless the comparison is lenient).
EntryDiff one_side(const DatFileEntry& entry, const Seen& seen, bool is_old, DatKind kind,
                   const Options& options) {
  EntryDiff diff;
  diff.id = entry.id;
  diff.type = std::string(DatFileType::from_id_in_dat(entry.id, kind).name());
  diff.change = is_old ? Change::Removed : Change::Added;
  (is_old ? diff.old_entry : diff.new_entry) = entry;
  if (!options.lenient && seen.damaged) (is_old ? diff.old_damage : diff.new_damage) = seen.damage.str();
  return diff;
}

// The two sides and what their readings found.
struct Readings {
  const Archive& old_side;
  const Archive& new_side;
  const Reading& old_reading;
  const Reading& new_reading;
};

// What a stretch of the ids settled: the ids that differ and those damaged
// alike, each in id order.
struct Settled {
  std::vector<EntryDiff> entries;
  std::vector<EntryDiff> unchanged;
};

Settled settle_stretch(std::span<const std::pair<const DatFileEntry*, const DatFileEntry*>> ids,
                       const Readings& sides, const Options& options) {
  const DatKind old_kind = sides.old_side.kind();
  const DatKind new_kind = sides.new_side.kind();
  const DatFileEntry* const old_first = sides.old_side.directory().begin();
  const DatFileEntry* const new_first = sides.new_side.directory().begin();
  // Settled ones with their place in the stretch; those to expand apart.
  std::vector<std::pair<std::size_t, EntryDiff>> found;
  Settled out;
  std::vector<std::pair<std::size_t, std::pair<Side, Side>>> to_expand;
  for (std::size_t at = 0; at < ids.size(); ++at) {
    const auto [old_entry, new_entry] = ids[at];
    if (new_entry == nullptr) {
      found.emplace_back(at, one_side(*old_entry, sides.old_reading[old_entry - old_first], true,
                                      old_kind, options));
    } else if (old_entry == nullptr) {
      found.emplace_back(at, one_side(*new_entry, sides.new_reading[new_entry - new_first], false,
                                      new_kind, options));
    } else {
      Side a{.entry = old_entry, .seen = &sides.old_reading[old_entry - old_first]};
      Side b{.entry = new_entry, .seen = &sides.new_reading[new_entry - new_first]};
      bool damaged_alike = false, needs_bytes = false;
      std::optional<EntryDiff> one = settle(a, b, options, new_kind, damaged_alike, needs_bytes);
      if (needs_bytes) {
        to_expand.emplace_back(at, std::pair(std::move(a), std::move(b)));
      } else if (damaged_alike) {
        out.unchanged.push_back(std::move(*one));
      } else if (one) {
        found.emplace_back(at, std::move(*one));
      }
    }
  }
  if (to_expand.empty()) {
    out.entries.reserve(found.size());
    for (auto& one : found) out.entries.push_back(std::move(one.second));
    return out;
  }
  // In the order the new side's files lie, as a sweep reads best.
  std::vector<std::size_t> order(to_expand.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return to_expand[x].second.second.entry->offset < to_expand[y].second.second.entry->offset;
  });
  // A judge's reader sweeps forward through the file a piece of 64 KiB at a
  // time, which pays where the entries lie close; where they lie far apart
  // (a few changed among many), each is read by judges of its own, which
  // read only its blocks.
  std::uint64_t wanted = 0;
  for (const auto& one : to_expand) wanted += one.second.second.entry->size;
  const std::uint64_t spread = to_expand[order.back()].second.second.entry->offset -
                               to_expand[order.front()].second.second.entry->offset;
  const bool close = wanted * 8 >= spread;
  std::optional<Judge> old_judge, new_judge;
  std::vector<std::optional<EntryDiff>> expanded(to_expand.size());
  for (const std::size_t k : order) {
    if (!close || !old_judge) {
      old_judge.emplace(sides.old_side.database(), sides.old_side.rule());
      new_judge.emplace(sides.new_side.database(), sides.new_side.rule());
    }
    auto& [a, b] = to_expand[k].second;
    expanded[k] = compare_bytes(*old_judge, *new_judge, a, b, new_kind);
  }
  // Both lists in the stretch's order, merged.
  out.entries.reserve(found.size() + expanded.size());
  std::size_t f = 0;
  for (std::size_t k = 0; k <= to_expand.size(); ++k) {
    const std::size_t until = k < to_expand.size() ? to_expand[k].first : ids.size();
    for (; f < found.size() && found[f].first < until; ++f) out.entries.push_back(std::move(found[f].second));
    if (k < to_expand.size() && expanded[k]) out.entries.push_back(std::move(*expanded[k]));
  }
  return out;
}

}  // namespace

Result diff(const Archive& old_side, const Archive& new_side, const Options& options) {
  const DatDatabase& old_archive = old_side.database();
  const DatDatabase& new_archive = new_side.database();
  if (options.ids && options.ids->empty()) return {};  // an empty choice compares nothing
  const DigestKey key = DigestKey::random();
  // The chosen entries of each side, in ascending id order.
  const auto olds = entries_chosen(old_archive, pass_of(options));
  const auto news = entries_chosen(new_archive, pass_of(options));
  // Each side is read once, as the check reads it, the two at once (the
  // serial stretches of one pass, its map's finish, fall among the other's
  // reads). Two files that may be byte copies are compared first, while
  // the new side is read: of copies, that reading is the whole answer (each
  // id checked on one side, and what damage it finds is damage on both).
  const bool may_be_copies = old_archive.file_length() == new_archive.file_length() &&
                             old_archive.header() == new_archive.header();
  bool same = false;
  Reading old_reading, new_reading;
  fan_out(
      2,
      [&](std::size_t t, const StopToken&) {
        if (t == 1) {
          new_reading = read_side(new_side, options, key);
          return;
        }
        if (may_be_copies) same = same_files(old_archive, new_archive, options.jobs);
        if (!same) old_reading = read_side(old_side, options, key);
      },
      options.tick);
  if (same) {
    // The old side, the same, is not read: its steps are given at once.
    if (options.step) {
      for (std::size_t k = olds.size(); k > 0; --k) options.step();
    }
    Result out{.compared = news.size()};
    if (!options.lenient) out.damaged_unchanged = damage_on_both_sides(new_side, new_reading, news);
    return out;
  }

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
  // Each thread settles a stretch of the ids, in id order, where the two
  // readings settle them, then expands on both sides those whose stored
  // bytes differ, in the order the new side's files lie.
  const Readings readings{old_side, new_side, old_reading, new_reading};
  const std::size_t jobs =
      std::clamp<std::size_t>(options.jobs, 1, std::max<std::size_t>(ids.size() / 1024, 1));
  std::vector<Settled> stretches(jobs);
  fan_out(jobs, [&](std::size_t t, const StopToken&) {
    stretches[t] = settle_stretch(std::span(ids).subspan(ids.size() * t / jobs,
                                                         ids.size() * (t + 1) / jobs -
                                                             ids.size() * t / jobs),
                                  readings, options);
  });
  Result out{.compared = ids.size()};
  std::size_t differ = 0, alike = 0;
  for (const Settled& stretch : stretches) {
    differ += stretch.entries.size();
    alike += stretch.unchanged.size();
  }
  out.entries.reserve(differ);
  out.damaged_unchanged.reserve(alike);
  for (Settled& stretch : stretches) {
    std::move(stretch.entries.begin(), stretch.entries.end(), std::back_inserter(out.entries));
    std::move(stretch.unchanged.begin(), stretch.unchanged.end(),
              std::back_inserter(out.damaged_unchanged));
  }
  return out;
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
