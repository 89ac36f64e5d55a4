#include "brackwater_dat/block_check.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "brackwater_dat/utils.hpp"

namespace brackwater_dat {
namespace {

// One owned range: a block (`block_size` bytes from `begin`), or the header.
// Twelve bytes a block.
struct Range {
  std::uint32_t begin;
  std::uint32_t value;
  BlockOwner::Kind kind;
};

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

BlockReport check_blocks(const DatDatabase& database) {
  BlockReport report;
  const DatHeader& header = database.header();
  const std::uint64_t block_size = header.block_size;
  const std::uint64_t length = database.file_length();
  if (block_size < 5) return report;  // no chain can be followed; opening says why
  const std::uint64_t room = block_size - 4;

  std::vector<Range> ranges;
  ranges.reserve(database.directory().size() + database.directory_nodes().size() + 1);
  // A chain's blocks as far as it can be followed (the pass reports why it
  // cannot); no longer than the file has blocks, so a loop ends.
  Pointers pointers(database);
  const std::uint64_t most_blocks = length / block_size + 1;
  auto mark = [&](std::uint32_t offset, std::uint32_t size, BlockOwner::Kind kind,
                  std::uint32_t value) {
    std::uint64_t remaining = size;
    std::uint32_t block = offset;
    for (std::uint64_t walked = 0; remaining != 0 && walked < most_blocks; ++walked) {
      if (block == 0 || block + block_size > length) return;
      ranges.push_back({block, value, kind});
      if (remaining <= room) return;  // the last block: its pointer is not read
      const auto next = pointers.at(block);
      if (!next) return;
      remaining -= room;
      block = *next;
    }
  };
  for (const std::uint32_t node : database.directory_nodes()) {
    mark(node, DatDatabase::kNodeSize, BlockOwner::Kind::Node, node);
  }
  std::vector<const DatFileEntry*> files;
  files.reserve(database.directory().size());
  for (const DatFileEntry& entry : database.directory()) files.push_back(&entry);
  std::sort(files.begin(), files.end(),
            [](const DatFileEntry* a, const DatFileEntry* b) { return a->offset < b->offset; });
  for (const DatFileEntry* entry : files) {
    mark(entry->offset, entry->size, BlockOwner::Kind::File, entry->id);
  }

  // The free list, as far as the file allows: it ends at a 0 pointer or at
  // `free_tail`; a walk longer than the file has blocks loops.
  std::uint64_t steps = 0;
  std::uint32_t at = header.free_head;
  std::uint32_t last = 0;
  bool left_file = false;
  while (at != 0 && steps <= most_blocks) {
    if (at + block_size > length) {
      left_file = true;
      break;
    }
    ranges.push_back({at, at, BlockOwner::Kind::Free});
    ++steps;
    last = at;
    if (at == header.free_tail) break;
    const auto next = pointers.at(at);
    if (!next) {
      left_file = true;
      break;
    }
    at = *next;
  }
  report.free_blocks = std::min(steps, most_blocks);
  if (steps > most_blocks) {
    report.notes.push_back("the free list loops (it was followed for " +
                           std::to_string(most_blocks) + " blocks)");
  } else if (left_file) {
    report.notes.push_back("the free list leaves the file at 0x" + utils::hex8(at));
  } else if (header.free_head != 0 && last != header.free_tail) {
    report.notes.push_back("the free list ends at 0x" + utils::hex8(last) +
                           ", not at free_tail 0x" + utils::hex8(header.free_tail));
  }
  if (steps <= most_blocks && report.free_blocks != header.free_count) {
    report.notes.push_back("the free list has " + std::to_string(report.free_blocks) +
                           " blocks; the header's free_count says " +
                           std::to_string(header.free_count));
  }

  // Sweep the ranges in file order; the header's bytes come first.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.kind < b.kind;
  });
  // The header's block: the file's first `block_size` bytes, or the header's
  // own bytes where blocks are smaller.
  const std::uint64_t header_end =
      std::max<std::uint64_t>(DatHeader::kPosition + DatHeader::kSize, block_size);
  auto end_of = [&](const Range& r) { return std::uint64_t{r.begin} + block_size; };
  BlockOwner widest{BlockOwner::Kind::Header, 0};
  std::uint64_t reach = header_end;  // the end of the owned bytes so far
  std::vector<std::uint32_t> damaged;
  for (const Range& r : ranges) {
    const BlockOwner owner{r.kind, r.value};
    if (r.begin < reach && !(owner == widest)) {
      ++report.claims;
      if (report.damage.size() < BlockReport::kMostShown) {
        report.damage.push_back({r.begin, std::min(reach, end_of(r)) - r.begin, widest, owner});
      }
      for (const BlockOwner& o : {widest, owner}) {
        if (o.kind == BlockOwner::Kind::File) damaged.push_back(o.value);
      }
    } else if (r.begin > reach) {
      report.unowned_bytes += r.begin - reach;
      report.unowned_blocks += (r.begin - reach) / block_size;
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
  return report;
}

}  // namespace brackwater_dat
