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

std::expected<void, WriteError> write_archive(const std::filesystem::path& destination,
                                              const DatHeader& header,
                                              std::vector<DatFileEntry> entries,
                                              const StoredBytes& stored,
                                              const WriteOptions& options) {
  const std::uint32_t block_size = header.block_size;
  if (block_size < 8) return std::unexpected(invalid(destination, "a block size below 8 bytes"));
  std::sort(entries.begin(), entries.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  if (!entries.empty() && reads_as_zeroed(entries.front())) {
    return std::unexpected(
        invalid(destination, "file 00000000 holds nothing but zeros, which reads as a zeroed entry"));
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].id == entries[i - 1].id) {
      return std::unexpected(invalid(destination, "file " + utils::hex8(entries[i].id) + " twice"));
    }
  }

  // Where everything goes: blocks from the first multiple of the block size
  // past the header, the nodes first, then the files.
  const std::uint64_t room = block_size - 4;
  const std::uint64_t header_end = DatHeader::kPosition + DatHeader::kSize;
  std::uint64_t at = (header_end + block_size - 1) / block_size * block_size;
  const std::uint64_t data_start = at;
  const auto blocks_for = [&](std::uint64_t bytes) { return (bytes + room - 1) / room; };
  std::vector<PlannedNode> nodes;
  if (!entries.empty()) plan_subtree(0, entries.size(), nodes);
  // Pre-order (the order planned): a node before its subtree.
  for (PlannedNode& node : nodes) {
    node.position = static_cast<std::uint32_t>(at);
    at += blocks_for(DatDatabase::kNodeSize) * block_size;
    if (at > UINT32_MAX) break;
  }
  // The entries as given (the source's offsets, for `stored`), and as laid out.
  const std::vector<DatFileEntry> given = entries;
  for (DatFileEntry& entry : entries) {
    entry.offset = entry.size == 0 ? 0 : static_cast<std::uint32_t>(at);
    at += blocks_for(entry.size) * block_size;
    if (at > UINT32_MAX) break;
  }
  if (at > UINT32_MAX) return std::unexpected(invalid(destination, "it would be past 4 GiB"));

  DatHeader written = header;
  written.file_size = static_cast<std::uint32_t>(at);
  written.root_offset = nodes.empty() ? 0 : nodes.front().position;
  written.free_head = 0;
  written.free_tail = 0;
  written.free_count = 0;

  auto file = WrittenFile::create(destination, options.force);
  if (!file) return std::unexpected(std::move(file.error()));
  WrittenFile& out = *file;
  if (auto ok = out.zeros(DatHeader::kPosition); !ok) return std::unexpected(ok.error());
  if (auto ok = out.write(encode_header(written)); !ok) return std::unexpected(ok.error());
  if (auto ok = out.zeros(data_start - header_end); !ok) return std::unexpected(ok.error());

  std::vector<DatFileEntry> in_node;
  for (const PlannedNode& node : nodes) {
    std::array<std::uint32_t, DatDatabase::kBranchSlots> branches{};
    for (std::size_t c = 0; c < node.children.size(); ++c) branches[c] = nodes[node.children[c]].position;
    in_node.clear();
    for (const std::size_t k : node.entries) in_node.push_back(entries[k]);
    const auto bytes = encode_node(branches, in_node, static_cast<std::uint32_t>(in_node.size()));
    if (auto ok = write_chain(out, node.position, block_size, bytes); !ok) {
      return std::unexpected(ok.error());
    }
  }

  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const DatFileEntry& entry = entries[k];
    if (options.stop.stop_requested()) {
      return std::unexpected(WriteError{WriteError::Kind::Stopped, destination.string() + ": stopped"});
    }
    bytes.clear();
    if (entry.size != 0) {
      if (auto got = stored(given[k], bytes); !got) {
        return std::unexpected(WriteError{WriteError::Kind::Source,
                                          "file " + utils::hex8(entry.id) + ": " + got.error()});
      }
      if (bytes.size() != entry.size) {
        return std::unexpected(WriteError{
            WriteError::Kind::Source, "file " + utils::hex8(entry.id) + ": " +
                                          std::to_string(bytes.size()) + " stored bytes, not " +
                                          std::to_string(entry.size)});
      }
    }
    if (auto ok = write_chain(out, entry.offset, block_size, bytes); !ok) {
      return std::unexpected(ok.error());
    }
    if (options.step) options.step(entry.size);
  }
  if (options.stop.stop_requested()) {
    return std::unexpected(WriteError{WriteError::Kind::Stopped, destination.string() + ": stopped"});
  }
  return out.commit();
}

}  // namespace brackwater_dat::writer
