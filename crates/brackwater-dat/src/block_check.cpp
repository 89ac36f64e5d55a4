#include "brackwater_dat/block_check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "block_walk.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/utils.hpp"
#include "merge_back.hpp"
#include "sort_keys.hpp"

namespace brackwater_dat {
namespace detail {

PointerReader::PointerReader(const DatDatabase& database)
    : database_(database),
      pieces_([&database](std::span<std::uint8_t> into, std::uint64_t offset) -> std::size_t {
        const std::uint64_t length = database.file_length();
        if (offset >= length) return 0;
        into = into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length - offset)));
        return database.read_bytes(offset, into) ? into.size() : 0;
      }) {}

BlockClaims::BlockClaims(const DatDatabase& database)
    : block_size_(database.header().block_size),
      length_(database.file_length()),
      header_end_(std::max<std::uint64_t>(DatHeader::kPosition + DatHeader::kSize, block_size_)),
      taken_(block_size_ == 0 ? 0 : length_ / block_size_ + 1) {
  if (std::has_single_bit(block_size_))
    shift_ = static_cast<unsigned>(std::countr_zero(block_size_));
}

bool BlockClaims::meet(std::uint64_t slot) {
  const bool own =
      (first_left_out_ && slot_of(*first_left_out_) == slot) ||
      std::any_of(blocks.begin() + static_cast<std::ptrdiff_t>(own_first_), blocks.end() - 1,
                  [&](const OwnedBlock& r) { return slot_of(r.position) == slot; });
  stop_ = own ? WalkStop::Own : WalkStop::Other;
  return own;
}

std::optional<std::uint32_t> ChainSteps::next(PointerReader& pointers) {
  switch (where_) {
    case Where::Start:
      if (remaining_ == 0) break;
      where_ = Where::Chain;
      return static_cast<std::uint32_t>(block_);
    case Where::Chain: {
      if (remaining_ <= room_) break;  // the last block: its pointer is not read
      const auto next = pointers.at(block_);
      if (!next) break;
      if (*next == 0) {
        // A last block whose bytes run on: a read takes them from the blocks
        // after it, which the chain claims as its own.
        where_ = Where::Spill;
        spill_end_ = block_ + 4 + remaining_;
        block_ += block_size_;
        return next_spilled();
      }
      remaining_ -= room_;
      block_ = *next;
      return *next;
    }
    case Where::Spill:
      block_ += block_size_;
      return next_spilled();
    case Where::Done:
      break;
  }
  where_ = Where::Done;
  return std::nullopt;
}

std::optional<std::uint32_t> ChainSteps::next_spilled() {
  if (block_ < spill_end_ && block_ <= UINT32_MAX) return static_cast<std::uint32_t>(block_);
  where_ = Where::Done;
  return std::nullopt;
}

namespace {

// Enters the steps' blocks into the chain's claims until its walk ends.
void walk_steps(BlockClaims& claims, PointerReader& pointers, ChainSteps& steps) {
  while (const auto block = steps.next(pointers)) {
    if (!claims.enter(*block) || claims.stop() != WalkStop::Walking) return;
  }
  claims.end();
}

}  // namespace

void walk_chain(BlockClaims& claims, PointerReader& pointers, std::uint32_t block,
                std::uint64_t remaining) {
  ChainSteps steps(block, remaining, claims.block_size());
  walk_steps(claims, pointers, steps);
}

void resume_chain(BlockClaims& claims, PointerReader& pointers, const DatFileEntry& entry) {
  if (claims.stop() != WalkStop::Walking) return;
  // While it walks, each block the chain entered took a slot: the first
  // `claimed_by_chain` steps of its chain are behind it, wherever they lie
  // (a spilled last block's among them), and the walk goes on after them.
  ChainSteps steps(entry.offset, entry.size, claims.block_size());
  for (std::size_t k = claims.claimed_by_chain(); k != 0; --k) {
    if (!steps.next(pointers)) {
      claims.end();
      return;
    }
  }
  walk_steps(claims, pointers, steps);
}

BlockClaims claims_of_nodes(const DatDatabase& database, bool first_blocks_left_out) {
  BlockClaims claims(database);
  if (first_blocks_left_out) claims.leave_out_first_blocks();
  if (claims.block_size() < 5) return claims;  // no chain can be followed; opening says why
  // Room for the blocks the chains claim, so that the walk of an archive of
  // small files never copies them; but never more than the file's slots and
  // a chain's last block each, nor more than a few blocks an owner: what a
  // directory claims beyond is walked, if it is there, as the vector grows.
  const std::uint64_t owners = database.directory().size() + database.directory_nodes().size();
  const std::uint64_t slots = database.file_length() / claims.block_size() + 1;
  std::uint64_t claimed = 1;
  for (std::size_t k = 0; k < database.directory_nodes().size(); ++k) {
    claimed += database.node_blocks(k).size();
  }
  const std::uint32_t room = static_cast<std::uint32_t>(claims.room());
  const std::uint64_t first = first_blocks_left_out ? 1 : 0;  // a chain's, not kept
  for (const DatFileEntry& entry : database.directory()) {
    if (entry.size > room)
      claimed += (std::uint64_t{entry.size} + room - 1) / room - first;
    else if (entry.size != 0)
      claimed += 1 - first;
  }
  // Past that, the walk has shown that the chains are there: room for all
  // the directory claims, within the file's slots, in one step.
  claims.blocks.reserve(
      static_cast<std::size_t>(std::min({claimed, slots + owners, 4 * owners + 4096})));
  claims.expect(static_cast<std::size_t>(std::min(claimed, slots + owners)));
  // Opening read every node whole, so their blocks are known: the walk
  // claims them without reading a pointer again.
  const std::vector<std::uint32_t>& nodes = database.directory_nodes();
  bool on_grid = true;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    claims.begin({BlockOwner::Kind::Node, nodes[k]});
    for (const std::uint32_t block : database.node_blocks(k)) {
      on_grid = on_grid && block % claims.block_size() == 0;
      if (!claims.enter(block)) break;
    }
    claims.end();
  }
  claims.set_on_grid(on_grid);
  return claims;
}

void replay_chains(BlockClaims& claims, PointerReader& pointers, const BlockRuns& walked,
                   std::span<const ChainNote> notes, std::span<const DatFileEntry* const> entries,
                   std::vector<std::uint32_t>& cut_short, std::span<FirstBlock> first_left_out) {
  BlockRuns::Cursor at(walked);  // at the next chain's first block
  for (std::size_t k = 0; k < notes.size(); ++k) {
    const DatFileEntry& entry = *entries[k];
    claims.begin({BlockOwner::Kind::File, entry.id});
    if (notes[k].first_left_out) claims.enter(entry.offset);  // the walker's first block
    std::uint32_t i = 0;
    for (; i < notes[k].blocks && claims.stop() == WalkStop::Walking; ++i) claims.enter(at.next());
    at.skip(notes[k].blocks - i);
    if (claims.stop() == WalkStop::Walking) {
      // Every block the walker claimed is this walk's too: where the walker
      // stopped at a slot its own stretch had taken, this walk goes on.
      if (notes[k].stop == WalkStop::End) {
        claims.end();
      } else {
        resume_chain(claims, pointers, entry);
      }
    }
    if (claims.stop() == WalkStop::Other) cut_short.push_back(entry.id);
    first_left_out[k] = {claims.first_left_out().value_or(0), entry.id};
  }
}

namespace {

// A function object, not a function: the sorts inline it.
constexpr auto in_file_order = [](const OwnedBlock& a, const OwnedBlock& b) {
  if (a.position != b.position) return a.position < b.position;
  return a.owner.kind != b.owner.kind ? a.owner.kind < b.owner.kind : a.owner.value < b.owner.value;
};

// Sorts [first, last) into file order: by position, with a radix sort of
// (position, place) keys, then where two owners claim one block (damage,
// rare) by owner. A comparison sort of the blocks of an archive whose
// blocks lie in random order was most of the map's finish.
void sort_in_file_order(std::vector<OwnedBlock>::iterator first,
                        std::vector<OwnedBlock>::iterator last) {
  const auto count = static_cast<std::size_t>(last - first);
  if (count < 4096 || count > std::numeric_limits<std::uint32_t>::max()) {
    std::sort(first, last, in_file_order);
    return;
  }
  std::vector<std::uint64_t> keys(count);
  for (std::size_t k = 0; k < count; ++k) keys[k] = std::uint64_t{first[k].position} << 32 | k;
  sort_by_high_half(keys);
  std::vector<OwnedBlock> sorted(count);
  for (std::size_t k = 0; k < count; ++k) sorted[k] = first[static_cast<std::uint32_t>(keys[k])];
  std::copy(sorted.begin(), sorted.end(), first);
  for (auto at = first; at != last;) {
    auto end = at + 1;
    while (end != last && end->position == at->position) ++end;
    if (end - at > 1) std::sort(at, end, in_file_order);
    at = end;
  }
}

// Sorts `blocks` into file order. The files' blocks lie between the nodes'
// first `node_blocks` and the free list's from `free_first`, walked in the
// order the files begin, so their first blocks are in file order already,
// and where chains run forward all of them are. Otherwise, where the blocks
// past each chain's first are at most a third (so that setting them apart
// costs at most 4 bytes a block), they are sorted apart with the nodes' and
// the free list's, and merged into the first blocks; else the files' blocks
// are sorted where they lie.
void sort_blocks(std::vector<OwnedBlock>& blocks, std::size_t node_blocks, std::size_t free_first) {
  const auto begin = blocks.begin();
  const auto files = begin + static_cast<std::ptrdiff_t>(node_blocks);
  const auto free = begin + static_cast<std::ptrdiff_t>(free_first);
  std::vector<OwnedBlock> extra(begin, files);
  extra.insert(extra.end(), free, blocks.end());
  const bool forward = std::is_sorted(files, free, in_file_order);
  std::size_t later =
      0;  // blocks past their chain's first: not the first of their owner's in a row
  for (auto at = files; !forward && at != free; ++at) {
    if (at != files && at->owner == (at - 1)->owner) ++later;
  }
  auto kept = begin;
  if (forward || later > blocks.size() / 3) {
    kept = std::move(files, free, begin);
    if (!forward) sort_in_file_order(begin, kept);
  } else {
    extra.reserve(extra.size() + later);
    BlockOwner previous;
    for (auto at = files; at != free; ++at) {
      if (at == files || !(at->owner == previous)) {
        previous = at->owner;
        *kept++ = *at;  // moves down, never over a block not yet looked at
      } else {
        extra.push_back(*at);
      }
    }
    if (!std::is_sorted(begin, kept, in_file_order)) sort_in_file_order(begin, kept);
  }
  sort_in_file_order(extra.begin(), extra.end());
  merge_from_back<OwnedBlock>(blocks.data(), static_cast<std::size_t>(kept - begin), extra,
                              in_file_order);
}

}  // namespace

BlockMap finish_map(const DatDatabase& database, BlockClaims claims, PointerReader& pointers,
                    std::size_t node_blocks, std::vector<std::uint32_t> cut_short,
                    std::span<const FirstBlock> firsts) {
  BlockMap map;
  BlockReport& report = map.report;
  const DatHeader& header = database.header();
  const std::uint64_t block_size = claims.block_size();
  const std::uint64_t length = database.file_length();
  if (block_size < 5) return map;  // no chain can be followed; opening says why
  // The entries no chain can start at: no walker followed them; they are
  // damaged, and cut short before their first block.
  std::vector<std::uint32_t> misplaced_ids;
  for (const DatFileEntry& entry : database.directory()) {
    const auto where = MisplacedEntry::where_of(entry, static_cast<std::uint32_t>(block_size),
                                                length, claims.on_grid());
    if (!where) continue;
    misplaced_ids.push_back(entry.id);
    ++report.misplaced_count;
    if (report.misplaced.size() < BlockReport::kMostShown) {
      report.misplaced.push_back({entry.id, entry.offset, *where, length});
    }
  }
  cut_short.insert(cut_short.end(), misplaced_ids.begin(), misplaced_ids.end());
  std::sort(cut_short.begin(), cut_short.end());
  report.cut_short = std::move(cut_short);

  // The free list, as far as the file allows: it ends at a 0 pointer or at
  // `free_tail`, and stops at a block someone else owns or one it has passed.
  std::uint64_t steps = 0;
  std::uint32_t at = header.free_head;
  std::uint32_t last = 0;
  bool left_file = false;
  WalkStop stop = WalkStop::End;
  const std::size_t free_first = claims.blocks.size();
  while (at != 0) {
    if (at + block_size > length) {
      left_file = true;
      break;
    }
    claims.begin({BlockOwner::Kind::Free, at}, free_first);
    walk_chain(claims, pointers, at, 1);
    stop = claims.stop();
    if (stop == WalkStop::Own) {
      claims.blocks.pop_back();  // the loop's first block again
      break;
    }
    ++steps;
    last = at;
    if (stop == WalkStop::Other || at == header.free_tail) break;
    const auto next = pointers.at(at);
    if (!next) {
      left_file = true;
      break;
    }
    at = *next;
  }
  report.free_blocks = steps;
  if (stop == WalkStop::Own) {
    report.notes.push_back("the free list loops back to 0x" + utils::hex8(at) + " after " +
                           std::to_string(steps) + " blocks");
  } else if (stop == WalkStop::Other) {
    // Where it runs into a block in use, the damage says so; what follows is
    // that owner's bytes, not the list.
  } else if (left_file) {
    report.notes.push_back("the free list leaves the file at 0x" + utils::hex8(at));
  } else if (header.free_head != 0 && last != header.free_tail) {
    report.notes.push_back("the free list ends at 0x" + utils::hex8(last) +
                           ", not at free_tail 0x" + utils::hex8(header.free_tail));
  }
  if (header.file_size != length) {
    // The reader does not compare them; a copy cut short or grown says so here.
    report.notes.push_back("the header's file_size says " + std::to_string(header.file_size) +
                           " bytes; the file has " + std::to_string(length));
  }
  if (stop == WalkStop::End && report.free_blocks != header.free_count) {
    report.notes.push_back("the free list has " + std::to_string(report.free_blocks) +
                           " blocks; the header's free_count says " +
                           std::to_string(header.free_count));
  }

  // Sweep the blocks in file order; the header's bytes come first.
  map.blocks = std::move(claims.blocks);
  std::vector<OwnedBlock>& ranges = map.blocks;
  sort_blocks(ranges, node_blocks, free_first);
  auto end_of = [&](const OwnedBlock& r) { return std::uint64_t{r.position} + block_size; };
  BlockOwner widest{BlockOwner::Kind::Header, 0};
  std::uint64_t reach = claims.header_end();  // the end of the owned bytes so far
  std::vector<std::uint32_t> damaged;
  auto sweep = [&](const OwnedBlock& r) {
    const BlockOwner& owner = r.owner;
    if (r.position < reach && !(owner == widest)) {
      ++report.claims;
      if (report.damage.size() < BlockReport::kMostShown) {
        report.damage.push_back(
            {r.position, std::min(reach, end_of(r)) - r.position, widest, owner});
      }
      // A free list that runs into a block in use is the list's damage, not
      // the user's: the user's bytes are its own.
      const bool free_list = widest.kind == BlockOwner::Kind::Free ||
                             owner.kind == BlockOwner::Kind::Free;
      for (const BlockOwner& o : {widest, owner}) {
        if (o.kind == BlockOwner::Kind::File && !free_list) damaged.push_back(o.value);
      }
    } else if (r.position > reach) {
      report.unowned_bytes += r.position - reach;
      report.unowned_blocks += (r.position - reach) / block_size;
    }
    if (end_of(r) > reach) {
      reach = end_of(r);
      widest = owner;
    }
  };
  // The first blocks left out come in file order: swept in turn with the
  // sorted others, as one sorted sequence.
  auto r = ranges.begin();
  for (const FirstBlock& left_out : firsts) {
    if (left_out.position == 0) continue;
    const OwnedBlock first{left_out.position, {BlockOwner::Kind::File, left_out.id}};
    for (; r != ranges.end() && in_file_order(*r, first); ++r) sweep(*r);
    sweep(first);
  }
  for (; r != ranges.end(); ++r) sweep(*r);
  if (length > reach) report.bytes_past_last_block = length - reach;
  if (const std::uint64_t unowned = report.unowned_bytes + report.bytes_past_last_block;
      2 * unowned > length) {
    // A root whose block was zeroed reads as an empty directory, which the
    // format allows: then nearly the whole file is no one's.
    report.notes.push_back("most of the file (" + std::to_string(unowned) + " of " +
                           std::to_string(length) +
                           " bytes) is owned by no one: the directory may have lost nodes");
  }
  // Each file's first kept claim, found by id.
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& firsts_named = report.first_claim_of_file;
  for (std::uint32_t k = 0; k < report.damage.size(); ++k) {
    const DoubleClaim& claim = report.damage[k];
    if (claim.first.kind == BlockOwner::Kind::Free || claim.second.kind == BlockOwner::Kind::Free) {
      continue;  // the free list's damage, never a file's
    }
    for (const BlockOwner& owner : {claim.first, claim.second}) {
      if (owner.kind == BlockOwner::Kind::File) firsts_named.emplace_back(owner.value, k);
    }
  }
  std::sort(firsts_named.begin(), firsts_named.end());  // by id, then the first claim
  firsts_named.erase(std::unique(firsts_named.begin(), firsts_named.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     firsts_named.end());
  damaged.insert(damaged.end(), misplaced_ids.begin(), misplaced_ids.end());
  std::sort(damaged.begin(), damaged.end());
  damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
  report.damaged_files = std::move(damaged);
  return map;
}

}  // namespace detail

struct BlockMapWalk::State {
  State(const DatDatabase& database, StopToken stop)
      : database(database),
        pointers(database),
        claims(detail::claims_of_nodes(database)),
        node_blocks(claims.blocks.size()),
        in_order(claims.block_size() >= 5 ? entries_in_file_order(database)
                                          : std::vector<const DatFileEntry*>{}),
        stop(std::move(stop)) {
    claims.watch(this->stop);
  }
  const DatDatabase& database;
  detail::PointerReader pointers;
  detail::BlockClaims claims;
  std::size_t node_blocks;
  std::vector<const DatFileEntry*> in_order;  // none where blocks hold no chain
  std::size_t next = 0;                       // the first file not walked yet
  std::vector<std::uint32_t> cut_short;
  StopToken stop;
};

BlockMapWalk::BlockMapWalk(const DatDatabase& database, StopToken stop)
    : state_(std::make_unique<State>(database, std::move(stop))) {}
BlockMapWalk::BlockMapWalk(BlockMapWalk&&) noexcept = default;
BlockMapWalk& BlockMapWalk::operator=(BlockMapWalk&&) noexcept = default;
BlockMapWalk::~BlockMapWalk() = default;

bool BlockMapWalk::step(std::uint64_t bytes) {
  State& s = *state_;
  std::uint64_t walked = 0;
  while (s.next < s.in_order.size() && (walked == 0 || walked < bytes)) {
    if (s.stop.stop_requested()) return true;
    const DatFileEntry& entry = *s.in_order[s.next++];
    walked += std::max<std::uint64_t>(entry.size, 1);
    if (detail::misplaced(entry, s.claims)) continue;  // the map's finish names it
    s.claims.begin({BlockOwner::Kind::File, entry.id});
    detail::walk_chain(s.claims, s.pointers, entry.offset, entry.size);
    if (s.claims.stop() == detail::WalkStop::Other) s.cut_short.push_back(entry.id);
  }
  return s.next == s.in_order.size();
}

BlockMap BlockMapWalk::finish() && {
  while (!step(~std::uint64_t{0})) {
  }
  State& s = *state_;
  if (s.stop.stop_requested()) return {};
  return detail::finish_map(s.database, std::move(s.claims), s.pointers, s.node_blocks,
                            std::move(s.cut_short));
}

BlockMap map_blocks(const DatDatabase& database, StopToken stop) {
  return BlockMapWalk(database, std::move(stop)).finish();
}

}  // namespace brackwater_dat
