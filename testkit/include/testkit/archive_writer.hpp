#pragma once
// Writes DAT archives for tests, fuzz seeds, benchmarks and the sample archive:
// any header, any block size, chains at scattered positions, directory trees of
// any shape, malformed ones included.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "testkit/bytes.hpp"

namespace testkit {

/// One directory node as it will be stored.
struct Node {
  std::array<std::uint32_t, 62> branches{};
  std::vector<brackwater_dat::DatFileEntry> entries;
  /// Stored entry count; the number of entries when unset. A larger count
  /// makes a malformed node.
  std::optional<std::uint32_t> entry_count;
};

/// The 1716 bytes of a node.
Bytes encode_node(const Node& node);
/// The 80 bytes of a header.
Bytes encode_header(const brackwater_dat::DatHeader& header);

class ArchiveWriter {
 public:
  /// An archive with magic 0x5442, dataset 1 and the given block size (at least 5).
  explicit ArchiveWriter(std::uint32_t block_size = 1024, std::uint64_t seed = 1);

  /// Header fields as they will be written; `block_size` is fixed at construction.
  brackwater_dat::DatHeader header;

  std::uint32_t block_size() const { return block_size_; }
  std::uint32_t room() const { return block_size_ - 4; }

  /// Where the blocks of the chains written from now on go.
  enum class BlockOrder {
    /// A chain's first block at the end of the file, its other blocks after
    /// it in shuffled order (the default).
    Shuffled,
    /// A chain's blocks one after another, in chain order.
    Contiguous,
    /// Every block at a random free place among batches of 1024 at the end of
    /// the file, as in an archive rewritten by many patches (blocks of a batch
    /// that are never taken stay zero).
    Scattered,
    /// A chain's blocks one after another, but each followed by a block of
    /// file bytes that no chain owns: a node's two blocks lie apart, with
    /// file data between them, as in archives written by the game's tools.
    Interleaved,
    /// Every block of every chain (files and nodes) at a random slot of the
    /// whole file, as in an archive patched for years: the slots are made
    /// beforehand (`reserve_random_slots`), and a chain takes them in random
    /// order; once they are used up, blocks go at the end.
    Random,
  };
  void set_block_order(BlockOrder order) { order_ = order; }
  /// `blocks` zero blocks at the end of the image, from which `Random` takes
  /// its blocks in shuffled order. Those never taken stay zero: space no one
  /// owns.
  void reserve_random_slots(std::size_t blocks);
  /// The image's length so far.
  std::uint64_t size() const { return image_.size(); }

  /// A fresh zero block; returns its position.
  std::uint32_t reserve_block();
  /// Stores `bytes` as a chain of fresh blocks in shuffled order; returns the
  /// first block's position (0 for no bytes).
  std::uint32_t add_chain(std::span<const std::uint8_t> bytes);
  /// Stores `bytes` as a chain whose first block is `first` (from reserve_block).
  void write_chain_at(std::uint32_t first, std::span<const std::uint8_t> bytes);

  std::uint32_t add_node(const Node& node) { return add_chain(encode_node(node)); }
  void write_node_at(std::uint32_t first, const Node& node) {
    write_chain_at(first, encode_node(node));
  }

  /// Stores a file's bytes as a chain and returns its directory entry.
  brackwater_dat::DatFileEntry add_file(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                        std::uint32_t bit_flags = 0);

  /// Builds a tree of mostly full nodes over `entries` (three or four levels for
  /// a million) and returns the root's position; 0 for no entries.
  std::uint32_t add_tree(std::span<const brackwater_dat::DatFileEntry> entries);

  /// Writes raw bytes at `position`, growing the image as needed.
  void write_raw(std::uint64_t position, std::span<const std::uint8_t> bytes);

  /// The whole archive image with the header at byte 320; a `file_size` of 0
  /// is written as the image's length.
  Bytes finish() const;
  /// `finish()` written to `path`.
  void write_to(const std::filesystem::path& path) const;

 private:
  std::uint32_t build_subtree(std::span<const brackwater_dat::DatFileEntry> entries);

  std::uint32_t block_size_;
  Bytes image_;
  std::mt19937_64 random_;
  BlockOrder order_ = BlockOrder::Shuffled;
  std::vector<std::uint32_t> free_blocks_;  // shuffled, when scattered
  std::vector<std::uint32_t> random_slots_;  // shuffled, for `Random`
};

}  // namespace testkit
