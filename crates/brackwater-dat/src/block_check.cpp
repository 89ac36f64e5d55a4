#include "brackwater_dat/block_check.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "brackwater_dat/utils.hpp"

namespace brackwater_dat {
namespace {

std::uint32_t u32_at(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Next pointers read through a stretch of the file kept in memory: chains
// walked in file order cost a read a stretch, not a read a block.
class Pointers {
 public:
  explicit Pointers(const DatDatabase& database) : database_(database) {}

  /// The 4-byte pointer at `position`, if the file holds it.
  std::optional<std::uint32_t> at(std::uint64_t position) {
    if (position < start_ || position + 4 > start_ + filled_) {
      const std::uint64_t length = database_.file_length();
      if (position + 4 > length) return std::nullopt;
      start_ = position;
      filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(kStretch, length - position));
      stretch_.resize(filled_);
      if (!database_.read_bytes(start_, stretch_)) {
        filled_ = 0;
        return std::nullopt;
      }
    }
    return u32_at(stretch_.data() + (position - start_));
  }

 private:
  static constexpr std::size_t kStretch = std::size_t{256} << 10;
  const DatDatabase& database_;
  std::vector<std::uint8_t> stretch_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

std::string BlockOwner::describe() const {
  switch (kind) {
    case Kind::Header:
      return "the header";
    case Kind::Node:
      return "directory node at 0x" + utils::hex8(value);
    case Kind::File:
      return "file " + utils::hex8(value);
    case Kind::Free:
      return "the free list";
  }
  return "?";
}

std::string DoubleClaim::text() const {
  const BlockOwner& free = first.kind == BlockOwner::Kind::Free ? first : second;
  const BlockOwner& user = first.kind == BlockOwner::Kind::Free ? second : first;
  if (free.kind == BlockOwner::Kind::Free && user.kind != BlockOwner::Kind::Free) {
    return "block 0x" + utils::hex8(free.value) + " is on the free list and " + user.describe() +
           " uses it";
  }
  return first.describe() + " and " + second.describe() + " both claim " + std::to_string(length) +
         " bytes at 0x" + utils::hex8(static_cast<std::uint32_t>(position));
}

std::optional<std::string> BlockReport::damage_of(std::uint32_t id) const {
  if (!std::binary_search(damaged_files.begin(), damaged_files.end(), id)) return std::nullopt;
  for (const DoubleClaim& claim : damage) {
    for (const BlockOwner& owner : {claim.first, claim.second}) {
      if (owner.kind == BlockOwner::Kind::File && owner.value == id) return claim.text();
    }
  }
  return "its chain shares bytes with another owner";
}

bool BlockReport::is_cut_short(std::uint32_t id) const {
  return std::binary_search(cut_short.begin(), cut_short.end(), id);
}

BlockMap map_blocks(const DatDatabase& database) {
  BlockMap map;
  BlockReport& report = map.report;
  const DatHeader& header = database.header();
  const std::uint64_t block_size = header.block_size;
  const std::uint64_t length = database.file_length();
  if (block_size < 5) return map;  // no chain can be followed; opening says why
  const std::uint64_t room = block_size - 4;
  // The header's block: the file's first `block_size` bytes, or the header's
  // own bytes where blocks are smaller.
  const std::uint64_t header_end =
      std::max<std::uint64_t>(DatHeader::kPosition + DatHeader::kSize, block_size);

  std::vector<OwnedBlock>& ranges = map.blocks;
  ranges.reserve(database.directory().size() + database.directory_nodes().size() + 1);
  // Which slots of `block_size` bytes a walked block starts in. Two blocks
  // that start in one slot overlap, so a chain stops at the first block whose
  // slot is taken: that block is kept, for the sweep to report, and the rest
  // of the chain is not followed. However many owners share a chain, each
  // slot is walked once, and the work is bounded by the file's length.
  std::vector<bool> taken(length / block_size + 1);
  Pointers pointers(database);
  // Walks a chain from `offset` for `size` bytes. Gives what stopped it early:
  // a block in a slot another owner took first, or one of its own (a loop);
  // its own are the blocks from `own_first` on (by default, this walk's).
  enum class Stop : std::uint8_t { End, Other, Own };
  auto walk = [&](std::uint32_t offset, std::uint64_t size, BlockOwner owner,
                  std::optional<std::size_t> from = std::nullopt) {
    const std::size_t own_first = from.value_or(ranges.size());
    std::uint64_t remaining = size;
    std::uint32_t block = offset;
    while (remaining != 0) {
      if (block == 0 || block + block_size > length) return Stop::End;
      ranges.push_back({block, owner});
      if (block < header_end) return Stop::Other;
      const std::uint64_t slot = block / block_size;
      if (taken[slot]) {
        const bool own =
            std::any_of(ranges.begin() + static_cast<std::ptrdiff_t>(own_first), ranges.end() - 1,
                        [&](const OwnedBlock& r) { return r.position / block_size == slot; });
        return own ? Stop::Own : Stop::Other;
      }
      taken[slot] = true;
      if (remaining <= room) return Stop::End;  // the last block: its pointer is not read
      const auto next = pointers.at(block);
      if (!next) return Stop::End;
      remaining -= room;
      block = *next;
    }
    return Stop::End;
  };
  for (const std::uint32_t node : database.directory_nodes()) {
    walk(node, DatDatabase::kNodeSize, {BlockOwner::Kind::Node, node});
  }
  std::vector<const DatFileEntry*> files;
  files.reserve(database.directory().size());
  for (const DatFileEntry& entry : database.directory()) files.push_back(&entry);
  std::sort(files.begin(), files.end(), [](const DatFileEntry* a, const DatFileEntry* b) {
    return a->offset != b->offset ? a->offset < b->offset : a->id < b->id;
  });
  for (const DatFileEntry* entry : files) {
    if (walk(entry->offset, entry->size, {BlockOwner::Kind::File, entry->id}) == Stop::Other) {
      report.cut_short.push_back(entry->id);
    }
  }
  std::sort(report.cut_short.begin(), report.cut_short.end());

  // The free list, as far as the file allows: it ends at a 0 pointer or at
  // `free_tail`, and stops at a block someone else owns or one it has passed.
  std::uint64_t steps = 0;
  std::uint32_t at = header.free_head;
  std::uint32_t last = 0;
  bool left_file = false;
  Stop stop = Stop::End;
  const std::size_t free_first = ranges.size();
  while (at != 0) {
    if (at + block_size > length) {
      left_file = true;
      break;
    }
    stop = walk(at, 1, {BlockOwner::Kind::Free, at}, free_first);
    if (stop == Stop::Own) {
      ranges.pop_back();  // the loop's first block again
      break;
    }
    ++steps;
    last = at;
    if (stop == Stop::Other || at == header.free_tail) break;
    const auto next = pointers.at(at);
    if (!next) {
      left_file = true;
      break;
    }
    at = *next;
  }
  report.free_blocks = steps;
  if (stop == Stop::Own) {
    report.notes.push_back("the free list loops back to 0x" + utils::hex8(at) + " after " +
                           std::to_string(steps) + " blocks");
  } else if (stop == Stop::Other) {
    // Where it runs into a block in use, the damage says so; what follows is
    // that owner's bytes, not the list.
  } else if (left_file) {
    report.notes.push_back("the free list leaves the file at 0x" + utils::hex8(at));
  } else if (header.free_head != 0 && last != header.free_tail) {
    report.notes.push_back("the free list ends at 0x" + utils::hex8(last) +
                           ", not at free_tail 0x" + utils::hex8(header.free_tail));
  }
  if (stop == Stop::End && report.free_blocks != header.free_count) {
    report.notes.push_back("the free list has " + std::to_string(report.free_blocks) +
                           " blocks; the header's free_count says " +
                           std::to_string(header.free_count));
  }

  // Sweep the ranges in file order; the header's bytes come first.
  std::sort(ranges.begin(), ranges.end(), [](const OwnedBlock& a, const OwnedBlock& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.owner.kind != b.owner.kind ? a.owner.kind < b.owner.kind
                                        : a.owner.value < b.owner.value;
  });
  auto end_of = [&](const OwnedBlock& r) { return std::uint64_t{r.position} + block_size; };
  BlockOwner widest{BlockOwner::Kind::Header, 0};
  std::uint64_t reach = header_end;  // the end of the owned bytes so far
  std::vector<std::uint32_t> damaged;
  for (const OwnedBlock& r : ranges) {
    const BlockOwner& owner = r.owner;
    if (r.position < reach && !(owner == widest)) {
      ++report.claims;
      if (report.damage.size() < BlockReport::kMostShown) {
        report.damage.push_back(
            {r.position, std::min(reach, end_of(r)) - r.position, widest, owner});
      }
      for (const BlockOwner& o : {widest, owner}) {
        if (o.kind == BlockOwner::Kind::File) damaged.push_back(o.value);
      }
    } else if (r.position > reach) {
      report.unowned_bytes += r.position - reach;
      report.unowned_blocks += (r.position - reach) / block_size;
    }
    if (end_of(r) > reach) {
      reach = end_of(r);
      widest = owner;
    }
  }
  if (length > reach) report.bytes_past_last_block = length - reach;
  std::sort(damaged.begin(), damaged.end());
  damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
  report.damaged_files = std::move(damaged);
  return map;
}

BlockReport check_blocks(const DatDatabase& database) {
  return std::move(map_blocks(database).report);
}

}  // namespace brackwater_dat
