#include "directory_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "record_reader.hpp"

namespace brackwater_dat::detail {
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

// A sound tree gives its entries in ascending order, and they are kept as
// they are. Otherwise the entries split into a longest-looking ascending
// sequence and strays (repeated or misplaced ids, usually few), the strays are
// sorted and merged in, and of each id only the entry of the highest rank is
// kept.
Directory DirectoryBuilder::finish() && {
  if (ordered_) {
    const std::size_t size = entries_.size();
    return Directory(std::move(entries_).release(), size);
  }

  std::vector<Ranked> kept;
  std::vector<Ranked> strays;
  kept.reserve(entries_.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    while (run + 1 < runs_.size() && runs_[run + 1].position <= i) ++run;
    const Ranked next{entries_[i], runs_[run].rank + (i - runs_[run].position)};
    const std::uint32_t id = next.entry.id;
    if (kept.empty() || kept.back().entry.id < id) {
      kept.push_back(next);
      continue;
    }
    // One id far above its neighbours would turn everything after it into
    // strays: where `next` fits between the last two kept ids and the entry
    // after it lies below the last one too, the last one is the stray.
    const bool spike = kept.size() >= 2 && kept[kept.size() - 2].entry.id < id &&
                       id < kept.back().entry.id && i + 1 < entries_.size() &&
                       entries_[i + 1].id < kept.back().entry.id;
    if (spike) {
      strays.push_back(kept.back());
      kept.back() = next;
    } else {
      strays.push_back(next);
    }
  }
  std::sort(strays.begin(), strays.end(), by_id_then_rank);
  std::vector<Ranked> all(kept.size() + strays.size());
  std::merge(kept.begin(), kept.end(), strays.begin(), strays.end(), all.begin(), by_id_then_rank);

  GrowingEntries out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Of a run of one id, sorted by rank, the last is the winner.
    if (i + 1 == all.size() || all[i + 1].entry.id != all[i].entry.id) {
      out.push_back(all[i].entry);
    }
  }
  const std::size_t size = out.size();
  return Directory(std::move(out).release(), size);
}

}  // namespace brackwater_dat::detail
