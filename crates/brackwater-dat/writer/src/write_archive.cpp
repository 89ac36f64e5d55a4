// Laying out a new archive and writing it in file order: the header's block,
// the directory's nodes (root first, each subtree after its node), then every
// file's chain, each in consecutive blocks, in ascending id order.

#include <algorithm>
#include <optional>

#include "brackwater_dat/record_layout.hpp"
#include "brackwater_dat/utils.hpp"
#include "written_file.hpp"

namespace brackwater_dat::writer {
namespace {

template <class Layout, class Record>
void append_record(std::vector<std::uint8_t>& out, const Layout& layout, const Record& record) {
  for_each_field(layout, record, [&](std::string_view, const auto& value, std::size_t) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint32_t>) {
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    } else {
      out.insert(out.end(), value.begin(), value.end());
    }
  });
}

constexpr std::uint64_t kMax = DatDatabase::kMaxEntries;

// A node of the tree to write: its entries (a stretch of the sorted ones, but
// for inner nodes every other one) and its children, by index in `nodes`.
struct PlannedNode {
  std::vector<std::size_t> entries;
  std::vector<std::size_t> children;
  std::uint32_t position = 0;
};

// A subtree of height h holds up to cap(h) entries: cap(1) = 61 and
// cap(h) = 61 + 62 * cap(h - 1). A node takes just enough children of the
// next height, and the entries between them, so that nodes stay mostly full.
std::size_t plan_subtree(std::size_t first, std::size_t count, std::vector<PlannedNode>& nodes) {
  const std::size_t at = nodes.size();
  nodes.emplace_back();
  if (count <= kMax) {
    for (std::size_t i = 0; i < count; ++i) nodes[at].entries.push_back(first + i);
    return at;
  }
  std::uint64_t child_capacity = kMax;
  while (kMax + (kMax + 1) * child_capacity < count) child_capacity = kMax + (kMax + 1) * child_capacity;
  const std::uint64_t children =
      std::min<std::uint64_t>(kMax + 1, (count + child_capacity + 1) / (child_capacity + 1));
  const std::uint64_t in_children = count - (children - 1);
  std::size_t next = first;
  for (std::uint64_t c = 0; c < children; ++c) {
    const auto take =
        static_cast<std::size_t>(in_children / children + (c < in_children % children ? 1 : 0));
    const std::size_t child = plan_subtree(next, take, nodes);
    nodes[at].children.push_back(child);
    next += take;
    if (c + 1 < children) nodes[at].entries.push_back(next++);
  }
  return at;
}

// Writes `bytes` as a chain of consecutive blocks from `first`.
std::expected<void, WriteError> write_chain(WrittenFile& out, std::uint32_t first,
                                            std::uint32_t block_size,
                                            std::span<const std::uint8_t> bytes) {
  const std::uint32_t room = block_size - 4;
  const std::size_t blocks = (bytes.size() + room - 1) / room;
  std::array<std::uint8_t, 4> next{};
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t pointer =
        i + 1 < blocks ? first + static_cast<std::uint32_t>((i + 1) * block_size) : 0;
    for (int k = 0; k < 4; ++k) next[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(pointer >> (8 * k));
    if (auto ok = out.write(next); !ok) return ok;
    const std::size_t from = i * room;
    const std::size_t take = std::min<std::size_t>(room, bytes.size() - from);
    if (auto ok = out.write(bytes.subspan(from, take)); !ok) return ok;
    if (auto ok = out.zeros(room - take); !ok) return ok;
  }
  return {};
}

WriteError invalid(const std::filesystem::path& destination, const std::string& why) {
  return {WriteError::Kind::Invalid, destination.string() + ": " + why};
}

}  // namespace

bool reads_as_zeroed(const DatFileEntry& entry) {
  return entry.id == 0 && entry.bit_flags == 0 && entry.size == 0 && entry.timestamp == 0 &&
         entry.version == 0;
}

std::vector<std::uint8_t> encode_header(const DatHeader& header) {
  std::vector<std::uint8_t> out;
  out.reserve(DatHeader::kSize);
  append_record(out, dat_header_layout, header);
  return out;
}

std::vector<std::uint8_t> encode_node(
    const std::array<std::uint32_t, DatDatabase::kBranchSlots>& branches,
    std::span<const DatFileEntry> entries, std::uint32_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(DatDatabase::kNodeSize);
  for (const std::uint32_t branch : branches) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(branch >> shift));
  }
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(count >> shift));
  for (const DatFileEntry& entry : entries.first(std::min<std::size_t>(entries.size(), kMax))) {
    append_record(out, dat_file_entry_layout, entry);
  }
  out.resize(DatDatabase::kNodeSize, 0);
  return out;
}

std::expected<Written, WriteError> write_archive(const std::filesystem::path& destination,
                                                 const DatHeader& header,
                                                 std::vector<DatFileEntry> entries,
                                                 const StoredBytes& stored,
                                                 const WriteOptions& options) {
  const std::uint32_t block_size = header.block_size;
  if (block_size < 8) return std::unexpected(invalid(destination, "a block size below 8 bytes"));
  {
    std::vector<const DatFileEntry*> by_id;
    for (const DatFileEntry& entry : entries) by_id.push_back(&entry);
    std::sort(by_id.begin(), by_id.end(),
              [](const DatFileEntry* a, const DatFileEntry* b) { return a->id < b->id; });
    for (std::size_t i = 0; i < by_id.size(); ++i) {
      if (i == 0 && reads_as_zeroed(*by_id[i])) {
        return std::unexpected(invalid(
            destination, "file 00000000 holds nothing but zeros, which reads as a zeroed entry"));
      }
      if (i > 0 && by_id[i]->id == by_id[i - 1]->id) {
        return std::unexpected(invalid(destination, "file " + utils::hex8(by_id[i]->id) + " twice"));
      }
    }
  }
  const auto stopped = [&] {
    return WriteError{WriteError::Kind::Stopped, destination.string() + ": stopped"};
  };
  const auto too_large = [&] { return invalid(destination, "it would be past 4 GiB"); };

  // Blocks from the first multiple of the block size past the header: every
  // file's chain in the order given (a caller copying an archive gives its
  // file order, so that it reads the source forward), then the directory's
  // nodes, a node before its subtree, with the entries in id order. The
  // header, which names the root, is written last, in its place.
  const std::uint64_t room = block_size - 4;
  const std::uint64_t header_end = DatHeader::kPosition + DatHeader::kSize;
  std::uint64_t at = (header_end + block_size - 1) / block_size * block_size;
  const auto blocks_for = [&](std::uint64_t bytes) { return (bytes + room - 1) / room; };

  auto file = WrittenFile::create(destination, options.force);
  if (!file) return std::unexpected(std::move(file.error()));
  WrittenFile& out = *file;
  if (auto ok = out.zeros(at); !ok) return std::unexpected(ok.error());

  Written result;
  std::vector<DatFileEntry> laid;  // as written, with their new offsets
  laid.reserve(entries.size());
  std::vector<std::uint8_t> bytes;
  for (const DatFileEntry& entry : entries) {
    if (options.stop.stop_requested()) return std::unexpected(stopped());
    bytes.clear();
    if (entry.size != 0) {
      std::string why;
      if (auto got = stored(entry, bytes); !got) {
        why = got.error();
      } else if (bytes.size() != entry.size) {
        why = std::to_string(bytes.size()) + " stored bytes, not " + std::to_string(entry.size);
      }
      if (!why.empty()) {
        if (!options.leave_out_unreadable) {
          return std::unexpected(
              WriteError{WriteError::Kind::Source, "file " + utils::hex8(entry.id) + ": " + why});
        }
        result.left_out.push_back({entry.id, std::move(why)});
        continue;
      }
    }
    DatFileEntry placed = entry;
    placed.offset = entry.size == 0 ? 0 : static_cast<std::uint32_t>(at);
    if (auto ok = write_chain(out, placed.offset, block_size, bytes); !ok) {
      return std::unexpected(ok.error());
    }
    at += blocks_for(entry.size) * block_size;
    if (at > UINT32_MAX) return std::unexpected(too_large());
    laid.push_back(placed);
    if (options.step) options.step(entry.size);
  }
  if (options.stop.stop_requested()) return std::unexpected(stopped());

  std::sort(laid.begin(), laid.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  std::vector<PlannedNode> nodes;
  if (!laid.empty()) plan_subtree(0, laid.size(), nodes);
  for (PlannedNode& node : nodes) {
    node.position = static_cast<std::uint32_t>(at);
    at += blocks_for(DatDatabase::kNodeSize) * block_size;
    if (at > UINT32_MAX) return std::unexpected(too_large());
  }
  std::vector<DatFileEntry> in_node;
  for (const PlannedNode& node : nodes) {
    std::array<std::uint32_t, DatDatabase::kBranchSlots> branches{};
    for (std::size_t c = 0; c < node.children.size(); ++c) {
      branches[c] = nodes[node.children[c]].position;
    }
    in_node.clear();
    for (const std::size_t k : node.entries) in_node.push_back(laid[k]);
    const auto encoded = encode_node(branches, in_node, static_cast<std::uint32_t>(in_node.size()));
    if (auto ok = write_chain(out, node.position, block_size, encoded); !ok) {
      return std::unexpected(ok.error());
    }
  }

  DatHeader written = header;
  written.file_size = static_cast<std::uint32_t>(at);
  written.root_offset = nodes.empty() ? 0 : nodes.front().position;
  written.free_head = 0;
  written.free_tail = 0;
  written.free_count = 0;
  if (auto ok = out.write_at(DatHeader::kPosition, encode_header(written)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = out.commit(); !ok) return std::unexpected(ok.error());
  result.written = laid.size();
  return result;
}

}  // namespace brackwater_dat::writer
