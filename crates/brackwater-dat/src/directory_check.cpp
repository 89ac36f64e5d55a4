#include "brackwater_dat/directory_check.hpp"

#include <algorithm>
#include <unordered_map>

#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/utils.hpp"
#include "directory_builder.hpp"
#include "sort_keys.hpp"

namespace brackwater_dat {
namespace {

constexpr std::uint32_t kCountAt = DatDatabase::kBranchSlots * 4;
constexpr std::uint32_t kEntriesAt = kCountAt + 4;
constexpr std::uint32_t kEntrySize = 24;

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return load_u32_le(bytes.data() + at);
}

// One node as the checker needs it: its children and its entries' ids.
struct Node {
  std::uint32_t position = 0;
  std::vector<std::uint32_t> branches;
  std::vector<std::uint32_t> ids;
  std::size_t zero_entries = 0;  // entries of zero bytes only
  std::size_t first_zero = 0;    // the first of them
  bool leaf() const { return branches.empty() || branches[0] == 0; }
};

std::string node_name(std::uint32_t position) {
  return BlockOwner{BlockOwner::Kind::Node, position}.describe();
}

}  // namespace

DirectoryReport check_directory(const DatDatabase& database) {
  DirectoryReport report;
  if (database.directory_tidy()) return report;
  for (const DatDatabase::LostNode& lost : database.lost_nodes()) {
    report.damage.push_back(node_name(lost.position) + " cannot be read (" + describe(lost.error) +
                            "); its entries and the nodes below it are left out");
  }
  report.left_out = report.damage.size();
  const auto note = [&](std::string text) {
    ++report.count;
    if (report.notes.size() < DirectoryReport::kMostShown) report.notes.push_back(std::move(text));
  };

  // Every node again, in the order opening walked them (pre-order), which
  // gives each entry its rank: of an id listed more than once, the highest
  // rank is the copy read.
  const std::vector<std::uint32_t>& positions = database.directory_nodes();
  std::vector<Node> nodes(positions.size());
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  // Each node's chain as a stored file's, through pieces of the file kept in
  // memory: a read a piece, not a read a block.
  FileSweep sweep(database);
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    Node& node = nodes[k];
    node.position = positions[k];
    index_of.emplace(node.position, k);
    const DatFileEntry chain{.offset = node.position, .size = DatDatabase::kNodeSize};
    if (!sweep.get_file(chain, bytes)) {
      continue;  // opening read it; a read that fails now says nothing of the tree
    }
    const std::uint32_t count =
        std::min(u32_at(bytes, kCountAt), DatDatabase::kMaxEntries);
    for (std::uint32_t slot = 0; slot < DatDatabase::kBranchSlots; ++slot) {
      node.branches.push_back(u32_at(bytes, 4 * slot));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      node.ids.push_back(u32_at(bytes, kEntriesAt + kEntrySize * i + 4));
      if (zero_entry(bytes.data() + kEntriesAt + kEntrySize * i)) {
        if (node.zero_entries++ == 0) node.first_zero = i;
      }
    }
    if (node.zero_entries != 0) {
      report.damage.push_back(node_name(node.position) + ": " + std::to_string(node.zero_entries) +
                              " of its " + std::to_string(count) +
                              " entries are zero bytes, from entry " +
                              std::to_string(node.first_zero) + " on; what they listed is lost");
    }
    if (!node.leaf() && count == 0) note(node_name(node.position) + ": an inner node with no entries");
    for (std::size_t i = 1; i < node.ids.size(); ++i) {
      if (node.ids[i] < node.ids[i - 1]) {  // an id listed twice has a note of its own
        note(node_name(node.position) + ": file " + utils::hex8(node.ids[i]) +
             " comes after file " + utils::hex8(node.ids[i - 1]));
        break;  // one note a node
      }
    }
  }

  // Ids listed more than once, with the nodes that list them.
  struct Listed {
    std::uint32_t id;
    std::size_t node;  // rank order: nodes in walk order, entries in slot order
    std::size_t slot;
  };
  std::vector<Listed> in_rank_order;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    for (std::size_t i = 0; i < nodes[k].ids.size(); ++i) {
      in_rank_order.push_back({nodes[k].ids[i], k, i});
    }
  }
  // By id, each id's copies in rank order: the keys (id, rank) sorted by id
  // alone keep the order the ranks were made in.
  std::vector<std::uint64_t> keys(in_rank_order.size());
  for (std::size_t r = 0; r < keys.size(); ++r) keys[r] = std::uint64_t{in_rank_order[r].id} << 32 | r;
  detail::sort_by_high_half(keys);
  std::vector<Listed> listed;
  listed.reserve(keys.size());
  for (const std::uint64_t key : keys) listed.push_back(in_rank_order[key & 0xFFFFFFFFu]);
  for (std::size_t at = 0; at < listed.size();) {
    std::size_t end = at + 1;
    while (end < listed.size() && listed[end].id == listed[at].id) ++end;
    if (end - at > 1) {
      // The nodes that list it, each once, in walk order.
      std::vector<std::size_t> in;
      for (std::size_t i = at; i < end; ++i) {
        if (in.empty() || in.back() != listed[i].node) in.push_back(listed[i].node);
      }
      const std::string times = std::to_string(end - at) + " times";
      const std::string id = "file " + utils::hex8(listed[at].id);
      if (in.size() == 1) {
        note(id + " is listed " + times + " in " + node_name(nodes[in[0]].position) +
             "; the last copy is read");
      } else {
        std::string where;
        for (const std::size_t k : in) {
          where += (where.empty() ? "" : ", ") + ("0x" + utils::hex8(nodes[k].position));
        }
        note(id + " is listed " + times + " (directory nodes at " + where +
             "); the copy in the node at 0x" + utils::hex8(nodes[in.back()].position) +
             " is read");
      }
    }
    at = end;
  }

  // The tree's order: child 0's entries, entry 0, child 1's, entry 1, ...
  // ascending in a sound tree. Within one node the notes above say it.
  struct Pending {
    std::size_t node;
    std::size_t slot;
  };
  std::vector<Pending> stack;
  std::vector<bool> visited(nodes.size());
  std::optional<std::pair<std::uint32_t, std::size_t>> previous;  // id, node
  const auto meet = [&](std::uint32_t id, std::size_t k) {
    if (previous && id < previous->first && previous->second != k) {
      note(node_name(nodes[k].position) + ": file " + utils::hex8(id) + " comes after file " +
           utils::hex8(previous->first) + " of the node at 0x" +
           utils::hex8(nodes[previous->second].position) + " in the tree's order");
    }
    previous = {id, k};
  };
  const auto enter = [&](std::uint32_t position) {
    const auto found = index_of.find(position);
    if (found == index_of.end() || visited[found->second]) return;
    visited[found->second] = true;
    const Node& node = nodes[found->second];
    if (node.leaf()) {
      for (const std::uint32_t id : node.ids) meet(id, found->second);
    } else {
      stack.push_back({found->second, 0});
    }
  };
  // A node below the root that lists nothing and has no child: what a
  // zeroed first block reads as (a leaf of no entries, its bytes run on over
  // the blocks after it). The root may be empty: so is an empty archive.
  std::vector<bool> named(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const Node& parent = nodes[k];
    if (parent.leaf()) continue;
    const std::size_t slots = std::min<std::size_t>(parent.ids.size() + 1, parent.branches.size());
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const auto child = index_of.find(parent.branches[slot]);
      if (child == index_of.end() || child->second == 0) continue;
      const Node& node = nodes[child->second];
      if (!node.leaf() || !node.ids.empty() || node.branches.empty() || named[child->second]) {
        continue;
      }
      named[child->second] = true;
      report.damage.push_back(node_name(node.position) + " (slot " + std::to_string(slot) +
                              " of " + node_name(parent.position) +
                              ") holds no entries and no child; what it listed is lost");
    }
  }
  if (!positions.empty()) enter(positions.front());
  while (!stack.empty()) {
    Pending& top = stack.back();
    const Node& node = nodes[top.node];
    if (top.slot > node.ids.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t slot = top.slot++;
    const std::size_t k = top.node;
    if (slot > 0) meet(node.ids[slot - 1], k);
    if (node.branches[slot] != 0) enter(node.branches[slot]);  // `top` may dangle after this
  }
  return report;
}

}  // namespace brackwater_dat
