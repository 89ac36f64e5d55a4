#include "brackwater_dat/lost_nodes.hpp"

#include <algorithm>
#include <map>

#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/directory_check.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat {
namespace {

constexpr std::size_t kBranchesAt = 0;
constexpr std::size_t kCountAt = 4 * DatDatabase::kBranchSlots;
constexpr std::size_t kEntriesAt = kCountAt + 4;
constexpr std::size_t kEntrySize = 24;

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return load_u32_le(bytes.data() + at);
}

// The positions every owner of the block map claims, ascending.
std::vector<std::uint32_t> owned_blocks(const DatDatabase& database) {
  const BlockMap map = map_blocks(database);
  std::vector<std::uint32_t> owned;
  owned.reserve(map.blocks.size());
  for (const OwnedBlock& block : map.blocks) owned.push_back(block.position);
  std::sort(owned.begin(), owned.end());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  return owned;
}

struct Grid {
  std::uint64_t block_size;
  std::uint64_t first;   // the first block past the header
  std::uint64_t length;  // the file's
  bool holds(std::uint64_t position) const {
    return position % block_size == 0 && position >= first && position + block_size <= length;
  }
};

// Whether the chain of `size` bytes from `first` lies on the grid in blocks
// none of `owned` claims, each once.
bool in_free_blocks(const DatDatabase& database, const Grid& grid,
                    const std::vector<std::uint32_t>& owned, std::uint32_t first,
                    std::uint32_t size) {
  const auto blocks = database.chain_blocks(first, size);
  if (!blocks) return false;
  std::vector<std::uint32_t> seen = *blocks;
  for (const std::uint32_t block : seen) {
    if (!grid.holds(block) || std::binary_search(owned.begin(), owned.end(), block)) return false;
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// The entries of the node whose bytes are `bytes`, if it can be nothing but a node.
std::optional<std::vector<DatFileEntry>> as_node(const std::vector<std::uint8_t>& bytes,
                                                 const Grid& grid, const Directory& directory) {
  if (bytes.size() != DatDatabase::kNodeSize) return std::nullopt;
  const std::uint32_t count = u32_at(bytes, kCountAt);
  if (count == 0 || count > DatDatabase::kMaxEntries) return std::nullopt;
  std::uint32_t branches = 0;
  for (std::uint32_t slot = 0; slot < DatDatabase::kBranchSlots; ++slot) {
    const std::uint32_t branch = u32_at(bytes, kBranchesAt + 4 * slot);
    if (branch == 0) continue;
    if (slot > count || !grid.holds(branch)) return std::nullopt;
    ++branches;
  }
  if (branches != 0 && branches != count + 1) return std::nullopt;
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kEntriesAt + kEntrySize * i;
    DatFileEntry entry{.bit_flags = u32_at(bytes, at),
                       .id = u32_at(bytes, at + 4),
                       .offset = u32_at(bytes, at + 8),
                       .size = u32_at(bytes, at + 12),
                       .timestamp = u32_at(bytes, at + 16),
                       .version = u32_at(bytes, at + 20)};
    if (!entries.empty() && entry.id <= entries.back().id) return std::nullopt;
    if (directory.find(entry.id) != nullptr || entry.size > grid.length) return std::nullopt;
    if (entry.size != 0 && !grid.holds(entry.offset)) return std::nullopt;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

std::string LostEntries::text() const {
  std::string out = "lost: " + std::to_string(held) +
                    (held == 1 ? " entry in " : " entries in ") +
                    std::to_string(nodes.size()) +
                    (nodes.size() == 1 ? " directory node at " : " directory nodes at ");
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (k == 8) {
      out += ", ... and " + std::to_string(nodes.size() - k) + " more";
      break;
    }
    out += (k == 0 ? "0x" : ", 0x") + utils::hex8(nodes[k]);
  }
  return out;
}

std::optional<LostEntries> find_lost_entries(const DatDatabase& database) {
  const std::uint64_t block_size = database.header().block_size;
  // A node's entry count in its first block: blocks of 256 bytes or more,
  // as every writer of the format uses.
  if (block_size < 4 + kEntriesAt) return std::nullopt;
  const std::uint64_t header_end = DatHeader::kPosition + DatHeader::kSize;
  const Grid grid{block_size, (header_end + block_size - 1) / block_size * block_size,
                  database.file_length()};
  const std::vector<std::uint32_t> owned = owned_blocks(database);
  // A directory that reads sound and owns most of the file lost nothing; one
  // whose root was zeroed reads as an empty archive in a full file.
  const std::uint64_t slots = grid.length > grid.first ? (grid.length - grid.first) / block_size : 0;
  const bool mostly_unowned = owned.size() * 2 < slots;
  if (!mostly_unowned && database.lost_nodes().empty() &&
      check_directory(database).damage.empty()) {
    return std::nullopt;
  }
  LostEntries out;
  std::map<std::uint32_t, DatFileEntry> by_id;
  // The file read a piece at a time, each unowned block's count looked at in
  // the piece: most unowned blocks are no node, and a count out of bounds
  // ends it there.
  const std::uint64_t piece = std::max<std::uint64_t>(block_size, (std::uint64_t{1} << 20) /
                                                                       block_size * block_size);
  std::vector<std::uint8_t> bytes_of_piece;
  std::uint64_t piece_at = 0;
  for (std::uint64_t at = grid.first; at + block_size <= grid.length && at <= UINT32_MAX;
       at += block_size) {
    const auto position = static_cast<std::uint32_t>(at);
    if (std::binary_search(owned.begin(), owned.end(), position)) continue;
    if (bytes_of_piece.empty() || at < piece_at || at + block_size > piece_at + bytes_of_piece.size()) {
      piece_at = at;
      bytes_of_piece.resize(static_cast<std::size_t>(std::min(piece, grid.length - at)));
      if (!database.read_bytes(piece_at, bytes_of_piece)) {
        bytes_of_piece.clear();
        continue;
      }
    }
    const std::uint32_t entries = load_u32_le(bytes_of_piece.data() + (at - piece_at) + 4 + kCountAt);
    if (entries == 0 || entries > DatDatabase::kMaxEntries) continue;
    if (!in_free_blocks(database, grid, owned, position, DatDatabase::kNodeSize)) continue;
    const auto bytes = database.read_file_data(position, DatDatabase::kNodeSize);
    if (!bytes) continue;
    const auto node = as_node(*bytes, grid, database.directory());
    if (!node) continue;
    out.nodes.push_back(position);
    for (const DatFileEntry& entry : *node) by_id.try_emplace(entry.id, entry);
  }
  if (out.nodes.empty()) return std::nullopt;
  out.held = by_id.size();
  for (const auto& [id, entry] : by_id) {
    if (entry.size == 0 || in_free_blocks(database, grid, owned, entry.offset, entry.size)) {
      out.entries.push_back(entry);
    }
  }
  return out;
}

}  // namespace brackwater_dat
