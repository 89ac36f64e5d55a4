#include "directory_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "merge_back.hpp"
#include "record_reader.hpp"

namespace brackwater_dat {

using detail::decode_record;
using detail::merge_from_back;
namespace {

// Whether a stored entry's 24 bytes are the DatFileEntry itself: six
// little-endian words, in the order of the struct's fields, without padding.
constexpr bool stored_as_in_memory() {
  return std::endian::native == std::endian::little && sizeof(DatFileEntry) == 24 &&
         record_size(dat_file_entry_layout) == 24 && offsetof(DatFileEntry, bit_flags) == 0 &&
         offsetof(DatFileEntry, id) == 4 && offsetof(DatFileEntry, offset) == 8 &&
         offsetof(DatFileEntry, size) == 12 && offsetof(DatFileEntry, timestamp) == 16 &&
         offsetof(DatFileEntry, version) == 20;
}

struct Ranked {
  DatFileEntry entry;
  std::uint64_t rank;
};

bool by_id_then_rank(const Ranked& a, const Ranked& b) {
  return a.entry.id != b.entry.id ? a.entry.id < b.entry.id : a.rank < b.rank;
}

}  // namespace

void DirectoryBuilder::append_stored(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  const std::size_t at = entries_.size();
  if constexpr (stored_as_in_memory()) {
    // The entry's fields in memory are its six little-endian words on disk.
    entries_.append_bytes(bytes, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      entries_.push_back(decode_record(bytes + i * sizeof(DatFileEntry), dat_file_entry_layout));
    }
  }
  const DatFileEntry* added = entries_.data() + at;
  bool ascending = at == 0 || entries_[at - 1].id < added[0].id;
  for (std::size_t i = 1; i < count; ++i) ascending &= added[i - 1].id < added[i].id;
  ordered_ = ordered_ && ascending;
}

void DirectoryBuilder::append_all(DirectoryBuilder&& other, std::uint64_t rank) {
  const std::size_t count = other.entries_.size();
  if (count == 0) return;
  const std::size_t at = entries_.size();
  if (at != 0 && entries_[at - 1].id >= other.entries_[0].id) ordered_ = false;
  ordered_ = ordered_ && other.ordered_;
  entries_.append_bytes(reinterpret_cast<const std::uint8_t*>(other.entries_.data()), count);
  // Every builder's first run starts at its first entry.
  for (const Run& run : other.runs_) runs_.push_back({at + run.position, rank + run.rank});
}

// A sound tree gives its entries in ascending order, and they are kept as
// they are. Otherwise the entries split into a longest-looking ascending
// sequence, which stays where it is, and strays (repeated or misplaced ids,
// usually few), which are sorted and merged in; of each id only the entry of
// the highest rank is kept. The work and the memory beyond the entries follow
// the strays: the entries are never copied whole.
Directory DirectoryBuilder::finish() && {
  const std::size_t n = entries_.size();
  if (ordered_) return Directory(std::move(entries_).release(), n);
  DatFileEntry* const e = entries_.data();

  // The walk's rank of the entry at position i.
  const auto rank_of = [&](std::size_t i) {
    const auto run =
        std::upper_bound(runs_.begin(), runs_.end(), i,
                         [](std::size_t at, const Run& r) { return at < r.position; }) -
        1;
    return run->rank + (i - run->position);
  };

  // The strays' positions. One id far above its neighbours would turn
  // everything after it into strays: where an entry fits between the last two
  // kept ids and the entry after it lies below the last one too, the last one
  // is the stray.
  constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<std::size_t> stray_at;
  std::size_t last = kNone;
  std::size_t before_last = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = e[i].id;
    if (last == kNone || e[last].id < id) {
      before_last = last;
      last = i;
      continue;
    }
    const bool spike = before_last != kNone && e[before_last].id < id && id < e[last].id &&
                       i + 1 < n && e[i + 1].id < e[last].id;
    if (spike) {
      stray_at.push_back(last);
      last = i;
    } else {
      stray_at.push_back(i);
    }
  }
  std::sort(stray_at.begin(), stray_at.end());
  std::vector<Ranked> strays;
  strays.reserve(stray_at.size());
  for (const std::size_t at : stray_at) strays.push_back({e[at], rank_of(at)});
  std::sort(strays.begin(), strays.end(), by_id_then_rank);

  // The kept entries close up at the front, in place.
  std::size_t kept = 0;
  for (std::size_t i = 0, s = 0; i < n; ++i) {
    if (s < stray_at.size() && stray_at[s] == i) {
      ++s;
    } else {
      e[kept++] = e[i];
    }
  }
  // Where kept entry c stood in the walk: c plus the strays before it. With
  // shifted[k] = stray_at[k] - k (never falling), those are the k with
  // shifted[k] <= c.
  std::vector<std::size_t> shifted(stray_at.size());
  for (std::size_t k = 0; k < stray_at.size(); ++k) shifted[k] = stray_at[k] - k;
  const auto position_of_kept = [&](std::size_t c) {
    return c + static_cast<std::size_t>(std::upper_bound(shifted.begin(), shifted.end(), c) -
                                        shifted.begin());
  };

  // Of each id among the strays, the last (the highest rank) against a kept
  // entry of that id: the higher rank stays in the kept entry's place. The
  // others go after the kept ones, to be merged in.
  std::size_t end = kept;
  for (std::size_t s = 0; s < strays.size(); ++s) {
    if (s + 1 < strays.size() && strays[s + 1].entry.id == strays[s].entry.id) continue;
    const Ranked& best = strays[s];
    const auto same =
        std::lower_bound(e, e + kept, best.entry.id,
                         [](const DatFileEntry& entry, std::uint32_t id) { return entry.id < id; });
    if (same != e + kept && same->id == best.entry.id) {
      if (rank_of(position_of_kept(static_cast<std::size_t>(same - e))) < best.rank) {
        *same = best.entry;
      }
    } else {
      e[end++] = best.entry;  // end <= n: one a stray, each from a position of its own
    }
  }
  // The strays left (few) merge in from the back, copied out first: the
  // kept entries move up over where the strays were, never over unread ones.
  const std::vector<DatFileEntry> extra(e + kept, e + end);
  merge_from_back<DatFileEntry>(
      e, kept, extra, [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  entries_.truncate(end);
  return Directory(std::move(entries_).release(), end);
}

}  // namespace brackwater_dat
