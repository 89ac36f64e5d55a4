#include "testkit/reference_judge.hpp"

#include <algorithm>
#include <tuple>

#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/utils.hpp"
#include "testkit/lrs_reference.hpp"

namespace testkit {
namespace {

using brackwater_dat::Damage;
using brackwater_dat::DatFileEntry;
using brackwater_dat::DatHeader;

enum class Kind { Header, Node, File, Free };
struct Owner {
  Kind kind;
  std::uint32_t value;
  friend bool operator==(const Owner&, const Owner&) = default;
};
struct Claimed {
  std::uint64_t position;
  std::uint64_t end;
  Owner owner;
};
enum class Stop { Walking, End, Other, Own };

struct Walk {
  std::span<const std::uint8_t> file;
  std::uint64_t block_size;
  std::uint64_t header_end;
  std::map<std::uint64_t, Owner> slots;  // slot -> who claimed it first
  std::vector<Claimed> claimed;          // every block kept, in walk order
  // The chain being walked: its owner, its own slots, how it ended.
  Owner owner{Kind::Header, 0};
  std::set<std::uint64_t> own;
  Stop stop = Stop::End;

  std::optional<std::uint32_t> u32_at(std::uint64_t at) const {
    if (at + 4 > file.size()) return std::nullopt;
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
  }
  void begin(Owner who, bool keep_own = false) {
    owner = who;
    if (!keep_own) own.clear();
    stop = Stop::Walking;
  }
  // The chain's next block: claims its slot, or ends the walk.
  void enter(std::uint64_t block) {
    if (stop != Stop::Walking) return;
    if (block == 0 || block + block_size > file.size()) {
      stop = Stop::End;
      return;
    }
    if (block < header_end) {
      claimed.push_back({block, block + block_size, owner});
      stop = Stop::Other;
      return;
    }
    const std::uint64_t slot = block / block_size;
    if (slots.contains(slot)) {
      claimed.push_back({block, block + block_size, owner});
      stop = own.contains(slot) ? Stop::Own : Stop::Other;
      return;
    }
    slots[slot] = owner;
    own.insert(slot);
    claimed.push_back({block, block + block_size, owner});
  }
  // Every block a read of `size` bytes from `first` visits, in chain order:
  // the chain's blocks, then those a last block's bytes run on over.
  void walk_chain(std::uint64_t block, std::uint64_t remaining) {
    const std::uint64_t room = block_size - 4;
    while (remaining != 0 && stop == Stop::Walking) {
      enter(block);
      if (stop != Stop::Walking || remaining <= room) break;
      const std::uint32_t next = *u32_at(block);  // the block lies in the file
      if (next == 0) {
        for (std::uint64_t at = block + block_size; at < block + 4 + remaining && at <= UINT32_MAX;
             at += block_size) {
          enter(at);
        }
        break;
      }
      remaining -= room;
      block = next;
    }
    if (stop == Stop::Walking) stop = Stop::End;
  }
};

// A strict read of the entry's stored bytes, as the format's chain rule
// gives them: nothing where it runs past the end of the file, visits a block
// twice or more blocks than the file holds.
std::optional<Bytes> read_strictly(const Walk& walk, const DatFileEntry& entry) {
  const std::uint64_t length = walk.file.size();
  const std::uint64_t room = walk.block_size - 4;
  if (entry.size > length) return std::nullopt;
  Bytes out;
  std::set<std::uint64_t> visited;
  std::uint64_t visits = 0;
  std::uint64_t block = entry.offset;
  while (out.size() < entry.size) {
    if (++visits > length / walk.block_size + 1 || !visited.insert(block).second) return std::nullopt;
    const std::uint64_t remaining = entry.size - out.size();
    const std::uint64_t chunk = std::min(remaining, room);
    if (block + 4 + chunk > length) return std::nullopt;
    const std::uint32_t next = *walk.u32_at(block);
    const std::uint64_t take = next == 0 ? remaining : chunk;  // a last block runs on
    if (block + 4 + take > length) return std::nullopt;
    out.insert(out.end(), walk.file.begin() + static_cast<std::ptrdiff_t>(block + 4),
               walk.file.begin() + static_cast<std::ptrdiff_t>(block + 4 + take));
    block = next;
  }
  if (!entry.is_compressed()) return out;
  if (out.size() < 4) return std::nullopt;
  const std::uint32_t declared = *Walk{.file = out}.u32_at(0);
  Bytes expanded = reference_decompress_lrs(out);
  if (expanded.size() != declared) return std::nullopt;
  return expanded;
}

}  // namespace

ReferenceFindings judge_by_reference(std::span<const std::uint8_t> image,
                                     const brackwater_dat::DatDatabase& database) {
  ReferenceFindings out;
  const DatHeader& header = database.header();
  const std::uint64_t length = image.size();
  Walk walk{.file = image,
            .block_size = header.block_size,
            .header_end = std::max<std::uint64_t>(DatHeader::kPosition + DatHeader::kSize,
                                                  header.block_size)};
  if (header.block_size < 5) return out;

  // The nodes first, each the blocks its 1716 bytes are read from.
  bool on_grid = true;
  for (const std::uint32_t node : database.directory_nodes()) {
    walk.begin({Kind::Node, node});
    const std::size_t before = walk.claimed.size();
    walk.walk_chain(node, brackwater_dat::DatDatabase::kNodeSize);
    for (std::size_t k = before; k < walk.claimed.size(); ++k) {
      on_grid = on_grid && walk.claimed[k].position % walk.block_size == 0;
    }
  }

  // Then the files in the order they begin; one that starts where no chain
  // can is not walked.
  std::vector<const DatFileEntry*> entries;
  for (const DatFileEntry& entry : database.directory()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const DatFileEntry* a, const DatFileEntry* b) {
    return std::tie(a->offset, a->id) < std::tie(b->offset, b->id);
  });
  for (const DatFileEntry* entry : entries) {
    if (entry->size == 0) continue;
    if (entry->offset >= length || entry->offset < walk.header_end ||
        (on_grid && entry->offset % walk.block_size != 0)) {
      out.named.insert(entry->id);
      out.cut_short.insert(entry->id);
      continue;
    }
    walk.begin({Kind::File, entry->id});
    walk.walk_chain(entry->offset, entry->size);
    if (walk.stop == Stop::Other) out.cut_short.insert(entry->id);
  }

  // The free list, as far as it goes.
  std::uint64_t steps = 0;
  std::uint32_t at = header.free_head;
  std::uint32_t last = 0;
  bool left_file = false;
  Stop stop = Stop::End;
  walk.own.clear();
  while (at != 0) {
    if (at + walk.block_size > length) {
      left_file = true;
      break;
    }
    walk.begin({Kind::Free, at}, /*keep_own=*/true);
    walk.walk_chain(at, 1);
    stop = walk.stop;
    if (stop == Stop::Own) {
      walk.claimed.pop_back();  // the block it loops back to, already kept
      break;
    }
    ++steps;
    last = at;
    if (stop == Stop::Other || at == header.free_tail) break;
    at = *walk.u32_at(at);
  }
  out.free_blocks = steps;
  const auto hex = [](std::uint32_t v) { return "0x" + brackwater_dat::utils::hex8(v); };
  if (stop == Stop::Own) {
    out.notes.push_back("the free list loops back to " + hex(at) + " after " +
                        std::to_string(steps) + " blocks");
  } else if (stop == Stop::Other) {
  } else if (left_file) {
    out.notes.push_back("the free list leaves the file at " + hex(at));
  } else if (header.free_head != 0 && last != header.free_tail) {
    out.notes.push_back("the free list ends at " + hex(last) + ", not at free_tail " +
                        hex(header.free_tail));
  }
  if (header.file_size != length) {
    out.notes.push_back("the header's file_size says " + std::to_string(header.file_size) +
                        " bytes; the file has " + std::to_string(length));
  }
  if (stop == Stop::End && steps != header.free_count) {
    out.notes.push_back("the free list has " + std::to_string(steps) +
                        " blocks; the header's free_count says " +
                        std::to_string(header.free_count));
  }

  // Every two owners' ranges compared; the header's bytes are an owner's too.
  std::vector<Claimed> ranges = walk.claimed;
  ranges.push_back({0, walk.header_end, {Kind::Header, 0}});
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    for (std::size_t j = i + 1; j < ranges.size(); ++j) {
      const Claimed& a = ranges[i];
      const Claimed& b = ranges[j];
      if (a.owner == b.owner || a.end <= b.position || b.end <= a.position) continue;
      out.claimed_twice = true;
      if (a.owner.kind == Kind::Free || b.owner.kind == Kind::Free) continue;
      for (const Owner& o : {a.owner, b.owner}) {
        if (o.kind == Kind::File) out.named.insert(o.value);
      }
    }
  }

  // The bytes no one owns: between owned ranges, and after the last.
  std::vector<bool> owned(length, false);
  for (const Claimed& r : ranges) {
    for (std::uint64_t b = r.position; b < std::min(r.end, length); ++b) owned[b] = true;
  }
  for (std::uint64_t b = walk.header_end; b < length;) {
    if (owned[b]) {
      ++b;
      continue;
    }
    std::uint64_t e = b;
    while (e < length && !owned[e]) ++e;
    if (e == length) {
      out.bytes_past_last_block = e - b;
    } else {
      out.unowned_bytes += e - b;
      out.unowned_blocks += (e - b) / walk.block_size;
    }
    b = e;
  }
  if (const std::uint64_t unowned = out.unowned_bytes + out.bytes_past_last_block;
      2 * unowned > length) {
    out.notes.push_back("most of the file (" + std::to_string(unowned) + " of " +
                        std::to_string(length) +
                        " bytes) is owned by no one: the directory may have lost nodes");
  }

  // Every entry's verdict: cut short, then its bytes, then its blocks, then
  // its record.
  const brackwater_dat::DatKind kind = brackwater_dat::dat_kind_of(header);
  for (const DatFileEntry* entry : entries) {
    const std::uint32_t id = entry->id;
    if (out.cut_short.contains(id)) {
      out.damaged[id] = Damage::Blocks;
      continue;
    }
    std::optional<Bytes> bytes = read_strictly(walk, *entry);
    if (!bytes) {
      out.damaged[id] = Damage::Bytes;
      continue;
    }
    if (out.named.contains(id)) {
      out.damaged[id] = Damage::Blocks;
      continue;
    }
    if (brackwater_dat::DatFileType::from_id_in_dat(id, kind) ==
            brackwater_dat::DatFileType::DidMapper &&
        !brackwater_dat::decode_did_mapper_exact(id, *bytes)) {
      out.damaged[id] = Damage::Record;
    }
    out.sound_bytes[id] = std::move(*bytes);
  }
  return out;
}

}  // namespace testkit
