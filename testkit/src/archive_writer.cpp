/*
 * Builds an archive image in memory, block by block, and stamps the header in only when the
 * finished bytes are asked for. Each file becomes a chain of blocks, and its directory entry
 * records where the chain starts; the entries are then packed into a B-tree whose nodes point to
 * one another by offset. The caller adds files, passes their entries to add_tree and stores the
 * result in header.root_offset before finish or write_to. Shuffles and filler bytes draw from one
 * seeded generator, so an extra draw changes every later random choice.
 */
#include "testkit/archive_writer.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "brackwater_dat/writer.hpp"

namespace testkit {

using brackwater_dat::DatFileEntry;
using brackwater_dat::DatHeader;

// A set entry_count is written in place of the real number of entries, so a node can claim a count
// it does not hold.
Bytes encode_node(const Node& node) {
  if (node.entries.size() > brackwater_dat::DatDatabase::kMaxEntries) {
    throw std::invalid_argument("a node holds at most 61 entries");
  }
  return brackwater_dat::writer::encode_node(
      node.branches, node.entries,
      node.entry_count.value_or(static_cast<std::uint32_t>(node.entries.size())));
}

Bytes encode_header(const DatHeader& h) { return brackwater_dat::writer::encode_header(h); }

ArchiveWriter::ArchiveWriter(std::uint32_t block_size, std::uint64_t seed)
    : block_size_(block_size), random_(seed) {
  if (block_size < 5) throw std::invalid_argument("block_size below 5 leaves no data room");
  header.magic = 0x5442;
  header.block_size = block_size;
  header.dataset = 1;
  // Blocks start at the first multiple of the block size after the header.
  const std::uint64_t header_end = DatHeader::kPosition + DatHeader::kSize;
  // Rounding up past the header also means no block starts at offset 0, which leaves 0 free to
  // mean the end of a chain or no chain.
  image_.resize((header_end + block_size - 1) / block_size * block_size, 0);
}

// Grows the image once and shuffles the new offsets, which reserve_block hands out under Random
// order. A second call drops slots not yet used; their zeroed blocks stay in the image.
void ArchiveWriter::reserve_random_slots(std::size_t blocks) {
  const std::uint64_t first = image_.size();
  if (first + std::uint64_t{block_size_} * (blocks + 1) > UINT32_MAX) {
    throw std::length_error("archive past 4 GiB");
  }
  image_.resize(image_.size() + std::size_t{block_size_} * blocks, 0);
  random_slots_.clear();
  random_slots_.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    random_slots_.push_back(static_cast<std::uint32_t>(first + i * block_size_));
  }
  std::shuffle(random_slots_.begin(), random_slots_.end(), random_);
}

std::uint32_t ArchiveWriter::reserve_block() {
  // Once the slots run out, Random falls through and appends single blocks at the end.
  if (order_ == BlockOrder::Random && !random_slots_.empty()) {
    const std::uint32_t position = random_slots_.back();
    random_slots_.pop_back();
    return position;
  }
  constexpr std::size_t kBatch = 1024;
  // Scattered appends 1024 blocks at a time and hands them out shuffled; the other orders append
  // one per call.
  const bool scattered = order_ == BlockOrder::Scattered;
  const std::size_t count = scattered ? kBatch : 1;
  if (!scattered || free_blocks_.empty()) {
    const std::uint64_t position = image_.size();
    // Offsets are 32-bit. The extra block in the sum covers the filler that Interleaved adds.
    if (position + std::uint64_t{block_size_} * (count + 1) > UINT32_MAX) {
      throw std::length_error("archive past 4 GiB");
    }
    image_.resize(image_.size() + std::size_t{block_size_} * count, 0);
    if (order_ == BlockOrder::Interleaved) {
      // The block after this one: bytes of some file, never a chain's.
      Bytes filler(block_size_);
      for (auto& b : filler) b = static_cast<std::uint8_t>(random_());
      image_.insert(image_.end(), filler.begin(), filler.end());
    }
    if (!scattered) return static_cast<std::uint32_t>(position);
    for (std::size_t i = 0; i < count; ++i) {
      free_blocks_.push_back(static_cast<std::uint32_t>(position + i * block_size_));
    }
    std::shuffle(free_blocks_.begin(), free_blocks_.end(), random_);
  }
  const std::uint32_t position = free_blocks_.back();
  free_blocks_.pop_back();
  return position;
}

// Even empty input fills one block, with a zero pointer. With 1020 data bytes per block, 1500
// bytes take two blocks, holding 1020 and 480.
void ArchiveWriter::write_chain_at(std::uint32_t first, std::span<const std::uint8_t> bytes) {
  const std::size_t block_count = std::max<std::size_t>(1, (bytes.size() + room() - 1) / room());
  std::vector<std::uint32_t> blocks;
  for (std::size_t i = 1; i < block_count; ++i) blocks.push_back(reserve_block());
  // Shuffled before the first block is put in front, because the caller already holds that offset
  // as the chain's start.
  if (order_ == BlockOrder::Shuffled) std::shuffle(blocks.begin(), blocks.end(), random_);
  blocks.insert(blocks.begin(), first);
  for (std::size_t i = 0; i < block_count; ++i) {
    const std::uint32_t next = i + 1 < block_count ? blocks[i + 1] : 0;
    put_u32_le(image_, blocks[i], next);
    const std::size_t from = i * room();
    const std::size_t count = std::min<std::size_t>(room(), bytes.size() - from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count,
                image_.begin() + blocks[i] + 4);
  }
}

std::uint32_t ArchiveWriter::add_chain(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const std::uint32_t first = reserve_block();
  write_chain_at(first, bytes);
  return first;
}

// The bytes are stored as given: bit_flags is only recorded, so a caller compresses beforehand,
// and size counts stored bytes.
DatFileEntry ArchiveWriter::add_file(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                     std::uint32_t bit_flags) {
  DatFileEntry entry;
  entry.bit_flags = bit_flags;
  entry.id = id;
  entry.offset = add_chain(bytes);
  entry.size = static_cast<std::uint32_t>(bytes.size());
  entry.timestamp = 0x5F000000u + id % 1000;
  entry.version = 1;
  return entry;
}

// Entries must already ascend by id, as nothing here sorts them.
std::uint32_t ArchiveWriter::add_tree(std::span<const DatFileEntry> entries) {
  if (entries.empty()) return 0;
  return build_subtree(entries);
}

// A subtree of height h holds up to cap(h) entries: cap(1) = 61 and
// cap(h) = 61 + 62 * cap(h - 1). The root takes just enough children of the
// next height, and the entries between them, so that nodes stay mostly full.
std::uint32_t ArchiveWriter::build_subtree(std::span<const DatFileEntry> entries) {
  constexpr std::uint64_t kMax = brackwater_dat::DatDatabase::kMaxEntries;
  Node node;
  if (entries.size() <= kMax) {
    node.entries.assign(entries.begin(), entries.end());
    return add_node(node);
  }
  std::uint64_t child_capacity = kMax;
  // Finds the lowest child height whose parent can hold everything; capacities run 61, 3843,
  // 238327.
  while (kMax + (kMax + 1) * child_capacity < entries.size()) {
    child_capacity = kMax + (kMax + 1) * child_capacity;
  }
  const std::uint64_t n = entries.size();
  // With c children, c - 1 entries stay in this node. For 2000 entries and capacity 61 that gives
  // 33 children and 32 entries here; the other 1968 split into 21 children of 60 and 12 of 59.
  const std::uint64_t children =
      std::min<std::uint64_t>(kMax + 1, (n + child_capacity + 1) / (child_capacity + 1));
  const std::uint64_t in_children = n - (children - 1);
  std::size_t at = 0;
  for (std::uint64_t c = 0; c < children; ++c) {
    const std::size_t take =
        static_cast<std::size_t>(in_children / children + (c < in_children % children ? 1 : 0));
    // Children are written before their parent, which needs their offsets.
    node.branches[c] = build_subtree(entries.subspan(at, take));
    at += take;
    if (c + 1 < children) node.entries.push_back(entries[at++]);
  }
  return add_node(node);
}

// Overwrites whatever lies there, chain pointers included, which is how a test damages a chain.
// Bytes put where the header goes are replaced by finish.
void ArchiveWriter::write_raw(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  if (image_.size() < position + bytes.size()) image_.resize(position + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(position));
}

Bytes ArchiveWriter::finish() const {
  Bytes out = image_;
  DatHeader written = header;
  // A nonzero file_size is kept, so a header can declare a size other than the real one.
  if (written.file_size == 0) written.file_size = static_cast<std::uint32_t>(out.size());
  const Bytes head = encode_header(written);
  std::copy(head.begin(), head.end(), out.begin() + DatHeader::kPosition);
  return out;
}

void ArchiveWriter::write_to(const std::filesystem::path& path) const {
  const Bytes bytes = finish();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is reported here too, since it leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testkit
