#include <unordered_set>

#include "brackwater_dat/database.hpp"
#include "chain_reader.hpp"
#include "brackwater_dat/utils.hpp"
#include "directory_builder.hpp"
#include "record_reader.hpp"
#include "window_file.hpp"

namespace brackwater_dat {
namespace {

constexpr std::uint32_t kEntryCountOffset = DatDatabase::kBranchSlots * 4;
constexpr std::uint32_t kEntriesOffset = kEntryCountOffset + 4;
constexpr std::uint32_t kEntrySize = 24;
static_assert(record_size(dat_file_entry_layout) == kEntrySize);

// An inner node whose children are still to be walked, with its entries,
// which go out one by one between its children's subtrees.
struct PendingNode {
  std::uint32_t position;
  std::uint32_t entry_count;
  std::uint32_t next_slot;  // the child slot to walk next
  std::uint64_t rank;       // walk rank of entries[0]
  std::array<std::uint32_t, DatDatabase::kBranchSlots> branches;
  std::array<DatFileEntry, DatDatabase::kMaxEntries> entries;
};

}  // namespace

// Reads every node depth-first from the root, a node before its children and
// the children from slot 0 upward. Each entry's rank is its place in that walk
// (a node's entries in slot order, then its children's subtrees), and where an
// id repeats, the entry of the higher rank wins. The entries are handed out in
// order: child 0's subtree, entry 0, child 1's subtree, entry 1, ... which, in
// a sound B-tree, is ascending id order, so the directory needs no sorting.
//
// The walk keeps its own stack, so a deep tree cannot exhaust the call stack,
// and it ends on a hostile tree: a node met again on its own path is a loop,
// and a tree that reads more blocks than the file holds names some node more
// than once (in a sound archive every node has blocks of its own).
//
// Salvaging, a node that cannot be read is left out with its subtree (noted
// in `lost_nodes_`), and the walk goes on with the rest.
std::expected<void, DatError> DatDatabase::Reader::read_directory(bool salvage) {
  const std::uint32_t root = header_.root_offset;
  if (root == 0) return {};
  std::uint64_t block_budget = blocks_in_file();
  if (auto ok = check_chain({.offset = root, .budget = block_budget}, kNodeSize); !ok) {
    if (!salvage) return ok;
    lost_nodes_.push_back({root, std::move(ok.error())});
    directory_tidy_ = false;
    return {};
  }
  std::array<std::uint8_t, kNodeSize> bytes;  // each node in turn
  std::vector<PendingNode> pending;
  std::unordered_set<std::uint32_t> on_path;
  std::vector<std::uint32_t> nodes;
  DirectoryBuilder builder;
  std::uint64_t ranked = 0;  // entries the walk has met so far
  // Nodes written one after another lie in consecutive blocks, and then one
  // read takes a whole node; where the blocks are scattered, reading ahead
  // would only read blocks that are not needed. Each node tells about the
  // next, and all of them about the files.
  ReadAhead ahead;
  // The blocks come from pieces of the file kept in memory: a node's blocks
  // shuffled within a few KiB, or nodes written near each other, cost a
  // read a piece, not a read a block (100,000 entries in 256-byte blocks:
  // 11,000 reads to 49, 18 to 5 ms).
  detail::WindowFile window(*file_);

  auto visit = [&](std::uint32_t position) -> std::expected<void, DatError> {
    if (on_path.contains(position)) {
      return std::unexpected(
          DatError(DatError::Corruption{"directory node at 0x" + utils::hex8(position) +
                                        " is its own ancestor"})
              .with_context({.position = position}));
    }
    if (auto ok = read_chain_into(
            {.offset = position,
             .budget = block_budget,
             .ahead = &ahead,
             .source = &window,
             .trail = &node_blocks_},
            bytes);
        !ok) {
      return ok;
    }
    nodes.push_back(position);
    node_block_ends_.push_back(static_cast<std::uint32_t>(node_blocks_.size()));

    const std::uint32_t entry_count = load_u32_le(bytes.data() + kEntryCountOffset);
    if (entry_count > kMaxEntries) {
      // The entry after the node's last one starts at its end: the reader
      // names the field it cannot read.
      ByteCursor cursor(bytes);
      cursor.set_position(kEntriesOffset + kEntrySize * kMaxEntries);
      detail::CursorSource source(cursor);
      auto entry = detail::read_record(source, dat_file_entry_layout);
      return std::unexpected(std::move(entry.error().with_context(
          {.position = position,
           .detail = "node declares " + std::to_string(entry_count) + " entries, room for " +
                     std::to_string(kMaxEntries)})));
    }
    const std::uint64_t rank = ranked;
    ranked += entry_count;
    auto entry_at = [&](std::size_t index) {
      return detail::decode_record(bytes.data() + kEntriesOffset + kEntrySize * index,
                                   dat_file_entry_layout);
    };
    // An entry of nothing but zero bytes is what a zeroed block leaves, and a
    // leaf below the root that lists nothing what a zeroed first block
    // leaves: the checker says where.
    for (std::uint32_t index = 0; index < entry_count && directory_tidy_; ++index) {
      if (zero_entry(bytes.data() + kEntriesOffset + kEntrySize * index)) directory_tidy_ = false;
    }
    if (load_u32_le(bytes.data()) == 0) {  // a leaf, whatever its other slots hold
      if (entry_count == 0 && position != root) directory_tidy_ = false;
      builder.start_run(rank);
      builder.append_stored(bytes.data() + kEntriesOffset, entry_count);
      return {};
    }
    if (entry_count == 0) directory_tidy_ = false;  // an inner node with no entries
    PendingNode& node = pending.emplace_back();
    node.position = position;
    node.entry_count = entry_count;
    node.next_slot = 0;
    node.rank = rank;
    for (std::size_t slot = 0; slot < kBranchSlots; ++slot) {
      node.branches[slot] = load_u32_le(bytes.data() + 4 * slot);
    }
    for (std::size_t index = 0; index < entry_count; ++index) node.entries[index] = entry_at(index);
    // Its children are read next: pieces of the file are read where they lie.
    for (std::size_t slot = 0; slot <= std::min<std::size_t>(entry_count, kBranchSlots - 1); ++slot) {
      if (node.branches[slot] != 0) window.want(node.branches[slot]);
    }
    on_path.insert(position);
    return {};
  };

  // A node that does not read fails the walk, or, salvaging, is left out.
  auto visit_or_lose = [&](std::uint32_t position) -> std::expected<void, DatError> {
    const std::size_t kept[] = {nodes.size(), node_block_ends_.size(), node_blocks_.size()};
    auto ok = visit(position);
    if (ok || !salvage) return ok;
    // Nothing of the node stays: not its place, nor the blocks read of it.
    nodes.resize(kept[0]);
    node_block_ends_.resize(kept[1]);
    node_blocks_.resize(kept[2]);
    lost_nodes_.push_back({position, std::move(ok.error())});
    directory_tidy_ = false;
    return {};
  };
  if (auto ok = visit_or_lose(root); !ok) return ok;
  while (!pending.empty()) {
    PendingNode& top = pending.back();
    // Slots 0 to entry_count hold children; entry i goes out between the
    // subtrees of children i and i + 1.
    if (top.next_slot > top.entry_count) {
      on_path.erase(top.position);
      pending.pop_back();
      continue;
    }
    const std::uint32_t slot = top.next_slot++;
    if (slot > 0) {
      builder.start_run(top.rank + slot - 1);
      builder.append(top.entries[slot - 1]);
    }
    const std::uint32_t child = top.branches[slot];
    if (child == 0) continue;
    window.unwant(child);
    if (auto ok = visit_or_lose(child); !ok) return ok;  // `top` may dangle after this
  }
  directory_tidy_ = directory_tidy_ && builder.ordered();
  nodes_ = std::move(nodes);
  first_span_ = ahead.jumped > ahead.consecutive ? 1 : 2;
  directory_ = std::move(builder).finish();
  return {};
}

}  // namespace brackwater_dat
