#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <unordered_set>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/utils.hpp"
#include "chain_reader.hpp"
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

// Where a walk stops early: before the walk from the root takes the root's
// slot `root_slot` (leaving that subtree and those after it to other
// walks), or once it has read its first leaf.
struct Until {
  std::uint32_t root_slot = DatDatabase::kBranchSlots;
  bool first_leaf = false;
};

// A walker's thread pays for itself from about this many nodes.
constexpr std::uint64_t kNodesAWalker = 256;
// The most threads that walk subtrees at once.
constexpr std::size_t kMostWalkers = 8;
// A node of a tree this size holds about this many children (half full or
// more, as B-trees are).
constexpr std::uint64_t kChildrenANode = 31;

}  // namespace

// A walk of the directory's nodes depth-first from one node (the root, or a
// child of the root walked on a thread of its own), a node before its
// children and the children from slot 0 upward. Each entry's rank is its
// place in that walk (a node's entries in slot order, then its children's
// subtrees), and where an id repeats, the entry of the higher rank wins. The
// entries are handed out in order: child 0's subtree, entry 0, child 1's
// subtree, entry 1, ... which, in a sound B-tree, is ascending id order, so
// the directory needs no sorting.
//
// The walk keeps its own stack, so a deep tree cannot exhaust the call stack,
// and it ends on a hostile tree: a node met again on its own path is a loop,
// and a tree that reads more blocks than the file holds names some node more
// than once (in a sound archive every node has blocks of its own).
//
// Salvaging, a node that cannot be read is left out with its subtree (noted
// in `lost`), and the walk goes on with the rest.
class ChainReader::NodeWalk {
 public:
  // The blocks come from `window`, which walks one after another may share.
  NodeWalk(const ChainReader& reader, detail::WindowFile& window, std::uint32_t root,
           std::uint64_t budget, bool salvage)
      : budget(budget), reader_(reader), root_(root), salvage_(salvage), window_(window) {}

  // The node at `position` and everything below it.
  std::expected<void, DatError> walk(std::uint32_t position) {
    if (auto ok = visit_or_lose(position); !ok) return ok;
    return go_on();
  }

  // Walks on from where the walk stands: below the nodes read and not yet
  // walked, until nothing is left or `until` says so.
  std::expected<void, DatError> go_on(Until until = Until{}) {
    while (!pending_.empty()) {
      PendingNode& top = pending_.back();
      if (pending_.size() == 1 && top.position == root_ && top.next_slot >= until.root_slot) break;
      // Slots 0 to entry_count hold children; entry i goes out between the
      // subtrees of children i and i + 1.
      if (top.next_slot > top.entry_count) {
        on_path_.erase(top.position);
        pending_.pop_back();
        continue;
      }
      const std::uint32_t slot = top.next_slot++;
      if (slot > 0) {
        builder.start_run(top.rank + slot - 1);
        builder.append(top.entries[slot - 1]);
      }
      const std::uint32_t child = top.branches[slot];
      if (child == 0) continue;
      window_.unwant(child);
      const std::size_t depth = pending_.size();
      if (auto ok = visit_or_lose(child); !ok) return ok;  // `top` may dangle after this
      if (until.first_leaf && pending_.size() == depth) break;
    }
    return {};
  }

  // The root, then its first branch down to the first leaf.
  std::expected<void, DatError> walk_first_branch(std::uint32_t root) {
    if (auto ok = visit_or_lose(root); !ok) return ok;
    return go_on({.first_leaf = true});
  }

  // The directory of the entries gathered; `ordered` says whether they came
  // in ascending order.
  Directory finish() {
    ordered = builder.ordered();
    return std::move(builder).finish();
  }
  bool ordered = true;

  // The inner nodes on the walk's path, the root first: its first branch
  // down to the first leaf, once `go_on` stopped there.
  std::span<const PendingNode> path() const { return pending_; }
  // A walk below `ancestor`, which is on its path.
  void below(std::uint32_t ancestor) { on_path_.insert(ancestor); }

  std::uint64_t budget;
  DirectoryBuilder builder;
  std::uint64_t ranked = 0;  // entries the walk has met so far
  std::vector<std::uint32_t> nodes;
  // Every node's blocks one node after another, and where each node's end.
  std::vector<std::uint32_t> node_blocks;
  std::vector<std::uint32_t> node_block_ends;
  std::vector<DatDatabase::LostNode> lost;
  bool tidy = true;
  // Nodes written one after another lie in consecutive blocks, and then one
  // read takes a whole node; where the blocks are scattered, reading ahead
  // would only read blocks that are not needed. Each node tells about the
  // next, and all of them about the files.
  ReadAhead ahead;

 private:
  std::expected<void, DatError> visit(std::uint32_t position);
  // A node that does not read fails the walk, or, salvaging, is left out.
  std::expected<void, DatError> visit_or_lose(std::uint32_t position) {
    const std::size_t kept[] = {nodes.size(), node_block_ends.size(), node_blocks.size()};
    auto ok = visit(position);
    if (ok || !salvage_) return ok;
    // Nothing of the node stays: not its place, nor the blocks read of it.
    nodes.resize(kept[0]);
    node_block_ends.resize(kept[1]);
    node_blocks.resize(kept[2]);
    lost.push_back({position, std::move(ok.error())});
    tidy = false;
    return {};
  }

  const ChainReader& reader_;
  std::uint32_t root_;
  bool salvage_;
  std::array<std::uint8_t, DatDatabase::kNodeSize> bytes_;  // each node in turn
  std::vector<PendingNode> pending_;
  std::unordered_set<std::uint32_t> on_path_;
  detail::WindowFile& window_;
};

std::expected<void, DatError> ChainReader::NodeWalk::visit(std::uint32_t position) {
  if (on_path_.contains(position)) {
    return std::unexpected(
        DatError(DatError::Corruption{"directory node at 0x" + utils::hex8(position) +
                                      " is its own ancestor"})
            .with_context({.position = position}));
  }
  if (auto ok = reader_.read_chain_into({.offset = position,
                                         .budget = budget,
                                         .ahead = &ahead,
                                         .source = &window_,
                                         .trail = &node_blocks},
                                        bytes_);
      !ok) {
    return ok;
  }
  nodes.push_back(position);
  node_block_ends.push_back(static_cast<std::uint32_t>(node_blocks.size()));

  const std::uint32_t entry_count = load_u32_le(bytes_.data() + kEntryCountOffset);
  if (entry_count > DatDatabase::kMaxEntries) {
    // The entry after the node's last one starts at its end: the reader
    // names the field it cannot read.
    ByteCursor cursor(bytes_);
    cursor.set_position(kEntriesOffset + kEntrySize * DatDatabase::kMaxEntries);
    detail::CursorSource source(cursor);
    auto entry = detail::read_record(source, dat_file_entry_layout);
    return std::unexpected(std::move(entry.error().with_context(
        {.position = position,
         .detail = "node declares " + std::to_string(entry_count) + " entries, room for " +
                   std::to_string(DatDatabase::kMaxEntries)})));
  }
  const std::uint64_t rank = ranked;
  ranked += entry_count;
  // An entry of nothing but zero bytes is what a zeroed block leaves, and a
  // leaf below the root that lists nothing what a zeroed first block
  // leaves: the checker says where.
  for (std::uint32_t index = 0; index < entry_count && tidy; ++index) {
    if (zero_entry(bytes_.data() + kEntriesOffset + kEntrySize * index)) tidy = false;
  }
  if (load_u32_le(bytes_.data()) == 0) {  // a leaf, whatever its other slots hold
    if (entry_count == 0 && position != root_) tidy = false;
    builder.start_run(rank);
    builder.append_stored(bytes_.data() + kEntriesOffset, entry_count);
    return {};
  }
  if (entry_count == 0) tidy = false;  // an inner node with no entries
  PendingNode& node = pending_.emplace_back();
  node.position = position;
  node.entry_count = entry_count;
  node.next_slot = 0;
  node.rank = rank;
  for (std::size_t slot = 0; slot < DatDatabase::kBranchSlots; ++slot) {
    node.branches[slot] = load_u32_le(bytes_.data() + 4 * slot);
  }
  for (std::size_t index = 0; index < entry_count; ++index) {
    node.entries[index] = detail::decode_record(bytes_.data() + kEntriesOffset + kEntrySize * index,
                                                dat_file_entry_layout);
  }
  // Its children are read next: pieces of the file are read where they lie.
  const std::size_t last_slot = std::min<std::size_t>(entry_count, DatDatabase::kBranchSlots - 1);
  for (std::size_t slot = 0; slot <= last_slot; ++slot) {
    if (node.branches[slot] != 0) window_.want(node.branches[slot]);
  }
  on_path_.insert(position);
  return {};
}

// Walks on from `walk`, which has read the root and its first branch down
// to the first leaf: with the root's later subtrees walked at once on
// threads where the tree is large enough (or `jobs` asks for them), then
// joined in walk order, so that the directory, the nodes and their blocks
// are what the walk from the root gives. Where any subtree fails, or the
// walks together read more blocks than the file holds, `walk` goes on alone
// from where it stopped, and finds the failure where the walk from the root
// meets it.
std::expected<Directory, DatError> ChainReader::walk_on(NodeWalk& walk, unsigned jobs) {
  const std::uint32_t root = header_.root_offset;
  const bool sized = jobs == 0;  // as many as the tree's size asks
  if (sized) jobs = hardware_jobs();
  const std::span<const PendingNode> path = walk.path();
  std::size_t walkers = 0;
  if (jobs >= 2 && !path.empty() && path.front().position == root) {
    const PendingNode& top = path.front();
    const std::size_t slots = std::size_t{top.entry_count} + 1;
    walkers = std::min<std::size_t>(slots - std::min<std::size_t>(top.next_slot, slots) + 1, jobs);
    if (sized) {
      // About how many nodes the tree has: the root's children, and as many
      // levels below them as its first branch goes down.
      std::uint64_t nodes = static_cast<std::uint64_t>(std::count_if(
          top.branches.begin(), top.branches.begin() + static_cast<std::ptrdiff_t>(slots),
          [](std::uint32_t child) { return child != 0; }));
      for (std::size_t level = 1; level < path.size() && nodes < kNodesAWalker * kMostWalkers;
           ++level) {
        nodes *= kChildrenANode;
      }
      walkers = std::min<std::size_t>(
          {walkers, kMostWalkers, static_cast<std::size_t>(nodes / kNodesAWalker)});
    }
  }
  if (walkers < 2) {
    if (auto ok = walk.go_on(); !ok) return std::unexpected(std::move(ok.error()));
    return walk.finish();
  }

  // Walker 0 is `walk`, which goes on with the subtree it stands in, then
  // the first run of the root's slots after it; each other walks a run of
  // neighbouring subtrees through pieces of its own, as the walk from the
  // root would. The root is copied: walker 0's stack grows.
  const PendingNode top = path.front();
  const std::size_t slots = std::size_t{top.entry_count} + 1;
  const std::size_t taken = top.next_slot;  // the slots walker 0 has begun
  const auto run_start = [&](std::size_t w) { return taken + w * (slots - taken) / walkers; };
  std::vector<std::optional<NodeWalk>> walks(slots);
  std::atomic<bool> failed = false;
  std::optional<DatError> first_failure;  // walker 0's: the walk from the root's own
  const std::uint64_t budget = walk.budget;
  fan_out(walkers, [&](std::size_t w, const StopToken&) {
    if (w == 0) {
      if (auto ok = walk.go_on({.root_slot = static_cast<std::uint32_t>(run_start(1))}); !ok) {
        first_failure = std::move(ok.error());
        failed = true;
      }
      return;
    }
    detail::WindowFile pieces(*file_);
    for (std::size_t k = run_start(w); k < run_start(w + 1) && !failed; ++k) {
      if (top.branches[k] == 0) continue;
      NodeWalk& subtree = walks[k].emplace(*this, pieces, root, budget, false);
      subtree.below(root);
      if (!subtree.walk(top.branches[k])) failed = true;
    }
  });
  if (first_failure) return std::unexpected(std::move(*first_failure));
  std::uint64_t read = budget - walk.budget;
  for (const auto& subtree : walks) read += subtree ? budget - subtree->budget : 0;
  if (failed || read > budget) {
    if (auto ok = walk.go_on(); !ok) return std::unexpected(std::move(ok.error()));
    return walk.finish();
  }

  // Joined as the walk from the root meets them: after walker 0's run, the
  // root's entry k - 1, then subtree k, for each k of the others.
  std::size_t total = walk.builder.size() + slots;
  for (const auto& subtree : walks) total += subtree ? subtree->builder.size() : 0;
  walk.builder.reserve(total);
  std::uint64_t rank = walk.ranked;
  for (std::size_t k = run_start(1); k < slots; ++k) {
    walk.builder.start_run(k - 1);
    walk.builder.append(top.entries[k - 1]);
    if (!walks[k]) continue;
    NodeWalk& subtree = *walks[k];
    walk.builder.append_all(std::move(subtree.builder), rank);
    rank += subtree.ranked;
    const auto shift = static_cast<std::uint32_t>(walk.node_blocks.size());
    walk.nodes.insert(walk.nodes.end(), subtree.nodes.begin(), subtree.nodes.end());
    walk.node_blocks.insert(walk.node_blocks.end(), subtree.node_blocks.begin(),
                            subtree.node_blocks.end());
    for (const std::uint32_t end : subtree.node_block_ends) {
      walk.node_block_ends.push_back(shift + end);
    }
    walk.tidy = walk.tidy && subtree.tidy;
    walk.ahead.jumped += subtree.ahead.jumped;
    walk.ahead.consecutive += subtree.ahead.consecutive;
  }
  return walk.finish();
}

std::expected<void, DatError> ChainReader::read_directory(bool salvage, unsigned jobs) {
  const std::uint32_t root = header_.root_offset;
  if (root == 0) return {};
  std::uint64_t block_budget = blocks_in_file();
  if (auto ok = check_chain({.offset = root, .budget = block_budget}, DatDatabase::kNodeSize); !ok) {
    if (!salvage) return ok;
    lost_nodes_.push_back({root, std::move(ok.error())});
    directory_tidy_ = false;
    return {};
  }
  // The blocks come from pieces of the file kept in memory: a node's blocks
  // shuffled within a few KiB, or nodes written near each other, cost a
  // read a piece, not a read a block (100,000 entries in 256-byte blocks:
  // 11,000 reads to 49, 18 to 5 ms).
  detail::WindowFile window(*file_);
  NodeWalk walk(*this, window, root, blocks_in_file(), salvage);
  // The root and its first branch down to a leaf tell how large the tree is.
  if (auto ok = walk.walk_first_branch(root); !ok) return ok;
  auto directory = walk_on(walk, salvage ? 1 : jobs);
  if (!directory) return std::unexpected(std::move(directory.error()));
  // The ids' order is the builder's, which `finish` has consumed.
  directory_tidy_ = walk.tidy && walk.ordered;
  nodes_ = std::move(walk.nodes);
  node_blocks_ = std::move(walk.node_blocks);
  node_block_ends_ = std::move(walk.node_block_ends);
  lost_nodes_.insert(lost_nodes_.end(), std::make_move_iterator(walk.lost.begin()),
                     std::make_move_iterator(walk.lost.end()));
  first_span_ = walk.ahead.jumped > walk.ahead.consecutive ? 1 : 2;
  directory_ = std::move(*directory);
  return {};
}

}  // namespace brackwater_dat
