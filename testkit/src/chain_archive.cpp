#include "testkit/chain_archive.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace testkit {

std::uint32_t Choices::pick(std::uint32_t n) {
  if (n <= 1) return 0;
  if (seeded_) return static_cast<std::uint32_t>(random_() % n);
  if (bytes_.size() < 2) {
    const std::uint32_t value = bytes_.empty() ? 0 : bytes_[0];
    bytes_ = {};
    return value % n;
  }
  const std::uint32_t value = bytes_[0] | (std::uint32_t{bytes_[1]} << 8);
  bytes_ = bytes_.subspan(2);
  return value % n;
}

namespace {

using brackwater_dat::DatFileEntry;
using brackwater_dat::DatHeader;

// The archive as it is laid out: its image, the slots not yet used, and the
// chains written, each the list of its blocks.
struct Layout {
  std::uint32_t block_size = 1024;
  Bytes image;
  std::vector<std::uint32_t> free_slots;  // in the order they are handed out
  std::vector<std::vector<std::uint32_t>> chains;

  std::uint32_t room() const { return block_size - 4; }

  // The next free block, or 0 when there is none.
  std::uint32_t take() {
    if (free_slots.empty()) return 0;
    const std::uint32_t slot = free_slots.back();
    free_slots.pop_back();
    return slot * block_size;
  }
  void put(std::uint32_t at, std::uint32_t value) { put_u32_le(image, at, value); }

  // `bytes` as a chain of fresh blocks; its blocks, none when the slots ran out.
  std::vector<std::uint32_t> write_chain(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> blocks;
    const std::size_t count = (bytes.size() + room() - 1) / room();
    if (count > free_slots.size()) return blocks;
    for (std::size_t k = 0; k < count; ++k) blocks.push_back(take());
    for (std::size_t k = 0; k < count; ++k) {
      put(blocks[k], k + 1 < count ? blocks[k + 1] : 0);
      const std::size_t from = k * room();
      const std::size_t n = std::min<std::size_t>(room(), bytes.size() - from);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n,
                  image.begin() + blocks[k] + 4);
    }
    chains.push_back(blocks);
    return blocks;
  }
};

// A file's stored bytes: a stored file, a compressed one, a stream that
// declares more than it holds, or a DID mapper record.
Bytes file_bytes(Choices& choices, std::uint32_t id, bool record, std::uint32_t room) {
  if (record) {
    DidMapperRecord r{.id = id};
    for (std::uint32_t k = 0; k < choices.pick(40); ++k) r.client_ids.push_back({k, k * 7});
    for (std::uint32_t k = 0; k < choices.pick(8); ++k) {
      r.client_names.push_back({k, bytes_of("name" + std::to_string(k))});
    }
    Bytes out = encode_did_mapper(r);
    if (choices.one_in(4)) out.push_back(0);  // a byte left over: damaged as a record
    return out;
  }
  Bytes data(choices.pick(4 * room + 1));
  for (auto& b : data) b = static_cast<std::uint8_t>(choices.pick(4) == 0 ? choices.pick(256) : 'a');
  switch (choices.pick(4)) {
    case 0:
      return compress_lrs(data);
    case 1: {
      Bytes stream = compress_lrs(data);
      if (stream.size() >= 4) put_u32_le(stream, 0, 3'000'000'000U);  // declares 3 GB
      return stream;
    }
    default:
      return data;
  }
}

}  // namespace

Bytes make_chain_archive(Choices& choices) {
  Layout layout;
  layout.block_size = std::array<std::uint32_t, 3>{256, 512, 1024}[choices.pick(3)];
  const std::uint32_t bs = layout.block_size;
  const std::uint32_t first_slot =
      static_cast<std::uint32_t>((DatHeader::kPosition + DatHeader::kSize + bs - 1) / bs);
  const bool two_levels = choices.one_in(3);
  const std::size_t node_count = two_levels ? 3 : 1;
  const std::uint32_t node_slots = static_cast<std::uint32_t>(
      node_count * ((brackwater_dat::DatDatabase::kNodeSize + bs - 5) / (bs - 4)));
  const std::uint32_t slots = first_slot + node_slots + 16 + choices.pick(48);
  layout.image.assign(std::size_t{slots} * bs, 0);
  for (std::uint32_t s = slots; s-- > first_slot;) layout.free_slots.push_back(s);
  // Blocks at random slots, or one after another.
  if (!choices.one_in(4)) {
    for (std::size_t k = layout.free_slots.size(); k > 1; --k) {
      std::swap(layout.free_slots[k - 1],
                layout.free_slots[choices.pick(static_cast<std::uint32_t>(k))]);
    }
  }

  // The directory's nodes first, so that their blocks are among the others.
  std::vector<std::vector<std::uint32_t>> node_blocks;
  for (std::size_t k = 0; k < node_count; ++k) {
    node_blocks.push_back(layout.write_chain(Bytes(brackwater_dat::DatDatabase::kNodeSize)));
  }

  // The files.
  std::vector<DatFileEntry> entries;
  const std::uint32_t files = 1 + choices.pick(12);
  for (std::uint32_t k = 0; k < files; ++k) {
    const bool record = choices.one_in(5);
    const std::uint32_t id = (record ? 0x25000001U : 0x06000001U) + k;
    const Bytes bytes = file_bytes(choices, id, record, layout.room());
    const std::vector<std::uint32_t> blocks = layout.write_chain(bytes);
    if (blocks.empty() && !bytes.empty()) break;  // the slots ran out
    const std::uint32_t compressed = !record && bytes.size() >= 4 && choices.one_in(2) ? 1 : 0;
    entries.push_back({.bit_flags = compressed,
                       .id = id,
                       .offset = blocks.empty() ? 0 : blocks.front(),
                       .size = static_cast<std::uint32_t>(bytes.size()),
                       .timestamp = 1'600'000'000,
                       .version = 1});
  }

  // What befalls the chains.
  const auto any_block = [&] {
    const auto& chain = layout.chains[choices.pick(static_cast<std::uint32_t>(layout.chains.size()))];
    return chain.empty() ? 0 : chain[choices.pick(static_cast<std::uint32_t>(chain.size()))];
  };
  const std::size_t first_file_chain = node_count;
  // A block of a file's chain (a node's pointers are left alone: the
  // directory is not what these archives try).
  const auto file_block = [&]() -> std::uint32_t {
    if (layout.chains.size() == first_file_chain) return 0;
    const auto& chain = layout.chains[first_file_chain +
                                      choices.pick(static_cast<std::uint32_t>(
                                          layout.chains.size() - first_file_chain))];
    return chain.empty() ? 0 : chain[choices.pick(static_cast<std::uint32_t>(chain.size()))];
  };
  for (std::size_t c = first_file_chain; c < layout.chains.size(); ++c) {
    const std::vector<std::uint32_t>& chain = layout.chains[c];
    if (chain.empty()) continue;
    const std::uint32_t at = chain[choices.pick(static_cast<std::uint32_t>(chain.size()))];
    switch (choices.pick(10)) {
      case 0:  // a last block too early: its bytes run on over the blocks after it
        layout.put(at, 0);
        break;
      case 1:  // a pointer into some chain, its own or another's
        layout.put(at, any_block());
        break;
      case 2:  // a pointer back to the chain's start: a loop
        layout.put(at, chain.front());
        break;
      case 3:  // a pointer to any slot, or off the slots, or out of the file
        layout.put(at, choices.one_in(3) ? choices.pick(2 * slots * bs)
                                         : choices.pick(slots + 2) * bs);
        break;
      default:
        break;
    }
  }
  for (DatFileEntry& entry : entries) {
    switch (choices.pick(12)) {
      case 0:  // another chain's block: shared bytes
        entry.offset = any_block();
        break;
      case 1:  // more bytes than its chain holds
        entry.size += choices.pick(3 * layout.room());
        break;
      case 2:  // fewer
        entry.size = choices.pick(entry.size + 1);
        break;
      case 3:  // off the grid, in the header, or out of the file
        entry.offset = choices.pick(slots * bs + bs);
        break;
      default:
        break;
    }
  }

  // The free list: slots no chain took, and now and then one that a chain
  // did, or a loop.
  DatHeader header{.magic = DatHeader::kMagic, .block_size = bs, .dataset = 1};
  std::vector<std::uint32_t> free_list;
  for (std::uint32_t k = choices.pick(6); k > 0; --k) {
    const std::uint32_t block = choices.one_in(4) ? file_block() : layout.take();
    if (block != 0) free_list.push_back(block);
  }
  for (std::size_t k = 0; k < free_list.size(); ++k) {
    const bool last = k + 1 == free_list.size();
    layout.put(free_list[k], last ? (choices.one_in(5) ? free_list.front() : 0) : free_list[k + 1]);
  }
  if (!free_list.empty()) {
    header.free_head = free_list.front();
    header.free_tail = choices.one_in(6) ? 0 : free_list.back();
    header.free_count = static_cast<std::uint32_t>(free_list.size()) + (choices.one_in(6) ? 1 : 0);
  }

  // The nodes' bytes, last, so that no mutation changes them.
  std::sort(entries.begin(), entries.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  std::vector<Node> nodes(node_count);
  if (node_count == 1 || entries.size() < 3) {
    nodes[0].entries = entries;
  } else {
    const std::size_t middle = entries.size() / 2;
    nodes[1].entries.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(middle));
    nodes[0].entries = {entries[middle]};
    nodes[2].entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(middle) + 1, entries.end());
    nodes[0].branches[0] = node_blocks[1].front();
    nodes[0].branches[1] = node_blocks[2].front();
  }
  for (std::size_t k = 0; k < node_count; ++k) {
    const Bytes bytes = encode_node(nodes[k]);
    for (std::size_t b = 0; b < node_blocks[k].size(); ++b) {
      const std::size_t from = b * layout.room();
      const std::size_t n = std::min<std::size_t>(layout.room(), bytes.size() - from);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n,
                  layout.image.begin() + node_blocks[k][b] + 4);
    }
  }
  header.root_offset = node_blocks[0].front();

  // Cut with the file now and then: the last blocks' bytes are gone.
  if (choices.one_in(6)) {
    layout.image.resize(layout.image.size() - choices.pick(2 * bs));
  }
  header.file_size = choices.one_in(8) ? 12345 : static_cast<std::uint32_t>(layout.image.size());
  const Bytes encoded = encode_header(header);
  if (layout.image.size() >= DatHeader::kPosition + encoded.size()) {
    std::copy(encoded.begin(), encoded.end(),
              layout.image.begin() + static_cast<std::ptrdiff_t>(DatHeader::kPosition));
  }
  return layout.image;
}

}  // namespace testkit
