#include <unordered_set>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/utils.hpp"
#include "record_reader.hpp"

namespace brackwater_dat {
namespace {

constexpr std::uint32_t kEntryCountOffset = DatDatabase::kBranchSlots * 4;
constexpr std::uint32_t kEntriesOffset = kEntryCountOffset + 4;
constexpr std::uint32_t kEntrySize = 24;

// An inner node whose children are still to be walked.
struct PendingNode {
  std::uint32_t position;
  std::array<std::uint32_t, DatDatabase::kBranchSlots> branches;
  std::uint32_t next_slot;
  std::uint32_t last_slot;
};

}  // namespace

// The walk collects the entries in pre-order; the directory indexes them once,
// sized once, instead of growing an index entry by entry.
std::expected<void, DatError> DatDatabase::read_directory() {
  std::vector<DatFileEntry> entries;
  std::vector<std::uint32_t> nodes;
  if (auto walked = read_node(header_.root_offset, entries, nodes); !walked) return walked;
  nodes_ = std::move(nodes);
  directory_ = Directory(std::move(entries));
  return {};
}

// Walks the subtree at `position` in pre-order: a node's entries, then the
// subtrees of its children from slot 0 upward. The walk keeps its own stack, so
// a deep tree cannot exhaust the call stack, and it ends on a hostile tree: a
// node met again on its own path is a loop, and a tree that reads more blocks
// than the file holds names some node more than once.
std::expected<void, DatError> DatDatabase::read_node(std::uint32_t position,
                                                     std::vector<DatFileEntry>& entries,
                                                     std::vector<std::uint32_t>& nodes) const {
  if (position == 0) return {};
  // In a sound archive every node has blocks of its own, so the whole walk
  // reads no more blocks than the file holds.
  std::uint64_t block_budget = blocks_in_file();
  if (auto ok = check_chain({.offset = position, .budget = block_budget}, kNodeSize); !ok) {
    return ok;
  }
  std::array<std::uint8_t, kNodeSize> bytes;  // each node in turn
  std::vector<PendingNode> pending;
  std::unordered_set<std::uint32_t> on_path;

  auto visit = [&](std::uint32_t node_position) -> std::expected<void, DatError> {
    if (on_path.contains(node_position)) {
      return std::unexpected(
          DatError(DatError::Corruption{"directory node at 0x" + utils::hex8(node_position) +
                                        " is its own ancestor"})
              .with_context({.position = node_position}));
    }
    if (auto ok = read_chain_into({.offset = node_position, .budget = block_budget}, bytes); !ok) {
      return ok;
    }
    nodes.push_back(node_position);

    ByteCursor cursor(bytes);
    PendingNode node{node_position, {}, 0, 0};
    for (std::uint32_t& branch : node.branches) branch = *cursor.read_u32_le();
    const std::uint32_t entry_count = *cursor.read_u32_le();

    // Entries that lie inside the node decode straight from its bytes; one that
    // would start at its end goes through the reader, which names the field.
    static_assert(record_size(dat_file_entry_layout) == kEntrySize);
    const std::uint32_t inside = std::min(entry_count, kMaxEntries);
    for (std::size_t index = 0; index < inside; ++index) {
      entries.push_back(detail::decode_record(bytes.data() + kEntriesOffset + kEntrySize * index,
                                              dat_file_entry_layout));
    }
    if (entry_count > inside) {
      cursor.set_position(kEntriesOffset + kEntrySize * inside);
      detail::CursorSource source(cursor);
      auto entry = detail::read_record(source, dat_file_entry_layout);
      if (!entry) {
        return std::unexpected(std::move(entry.error().with_context(
            {.position = node_position,
             .detail = "node declares " + std::to_string(entry_count) + " entries, room for " +
                       std::to_string(kMaxEntries)})));
      }
    }
    if (node.branches[0] == 0) return {};  // a leaf, whatever its other slots hold
    node.last_slot = std::min(entry_count, kBranchSlots - 1);
    on_path.insert(node_position);
    pending.push_back(node);
    return {};
  };

  if (auto ok = visit(position); !ok) return ok;
  while (!pending.empty()) {
    PendingNode& top = pending.back();
    if (top.next_slot > top.last_slot) {
      on_path.erase(top.position);
      pending.pop_back();
      continue;
    }
    const std::uint32_t child = top.branches[top.next_slot++];
    if (child == 0) continue;
    if (auto ok = visit(child); !ok) return ok;  // `top` may dangle after this
  }
  return {};
}

}  // namespace brackwater_dat
