#pragma once
// The open archive's machinery behind DatDatabase (database.hpp): the file, what opening
// read of it (the header, the directory, where its nodes lie), and every
// chain read, strict or lenient, plain or through a sweep's window.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_io.hpp"
#include "brackwater_dat/header_and_directory.hpp"

namespace brackwater_dat {

class ChainReader {
 public:
  ChainReader(DatHeader header, std::unique_ptr<FileIo> file, std::uint64_t file_length);

  // What DatDatabase's members of the same names do (database.hpp).
  std::span<const std::uint32_t> node_blocks(std::size_t k) const;
  std::expected<std::vector<std::uint8_t>, DatError> read_file_data(std::uint32_t offset,
                                                                    std::uint32_t size) const;
  std::expected<void, DatError> read_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const;
  std::expected<std::vector<std::uint32_t>, DatError> chain_blocks(std::uint32_t offset,
                                                                   std::uint32_t size) const;
  std::expected<std::uint64_t, DatError> exact_size(std::uint32_t id,
                                                    std::vector<std::uint8_t>& scratch) const;
  std::expected<void, DatError> get_file_exact(const DatFileEntry& entry,
                                               std::vector<std::uint8_t>& out) const;
  std::expected<void, DatError> get_stored_exact(const DatFileEntry& entry,
                                                 std::span<std::uint8_t> out) const;

  // Files of more stored bytes than this have their exact size found with
  // the file read in pieces, never held whole.
  static constexpr std::uint64_t kHeldWhole = std::uint64_t{8} << 20;
  // The most a streamed read holds of the file at once.
  static constexpr std::size_t kStreamWindow = std::size_t{1} << 20;
  // A first block with at most this much data is read in one go.
  static constexpr std::size_t kScratchRoom = 4092;
  // One speculative read covers this many bytes of consecutive blocks.
  static constexpr std::size_t kAheadBytes = 16384;

  class BlockLog;
  // What a run of chain reads has learnt of the archive's layout: how many
  // blocks the first read of a chain covers (two where the chains before it
  // went on in the very next block; one more for each block they skipped,
  // up to `kNearBlocks`, as a node's two blocks with file bytes between; one
  // where they jumped further), how far apart in blocks a chain's blocks lie,
  // and how often chains went on in the next block or not.
  struct ReadAhead {
    std::uint64_t first_span = 2;
    std::uint64_t stride = 1;
    std::uint64_t consecutive = 0;
    std::uint64_t jumped = 0;
  };
  static constexpr std::uint64_t kNearBlocks = 4;
  // One chain read: where it starts, the file it belongs to (for errors), the
  // block visits left to it, where to note the blocks it visits, if anywhere,
  // what the reads before it learnt of the layout, which it adds to, and
  // where its blocks are read from.
  struct Chain {
    std::uint32_t offset = 0;
    std::optional<std::uint32_t> file_id;
    std::uint64_t& budget;
    BlockLog* visited = nullptr;
    ReadAhead* ahead = nullptr;
    FileIo* source = nullptr;  // what the blocks are read from, when not file_
    // Told of each block visited (the block check's claims); the read stops
    // where it says so.
    ChainWatcher* watcher = nullptr;
    // Where to note each block visited, if anywhere.
    std::vector<std::uint32_t>* trail = nullptr;
  };

  std::expected<void, DatError> fetch(std::uint32_t id, std::vector<std::uint8_t>& out,
                                      bool exact) const;
  std::expected<void, DatError> fetch(const DatFileEntry& entry, std::vector<std::uint8_t>& out,
                                      bool exact, FileIo* source = nullptr,
                                      ChainWatcher* watcher = nullptr) const;
  std::expected<void, DatError> read_stored(const DatFileEntry& entry,
                                            std::vector<std::uint8_t>& out, bool exact,
                                            FileIo* source, ChainWatcher* watcher) const;
  // `read_stored` into `out`, already `entry.size` bytes long.
  std::expected<void, DatError> read_stored_into(const DatFileEntry& entry,
                                                 std::span<std::uint8_t> out, bool exact,
                                                 FileIo* source, ChainWatcher* watcher) const;
  std::expected<std::uint64_t, DatError> exact_size(const DatFileEntry& entry,
                                                    std::vector<std::uint8_t>& scratch,
                                                    FileIo* source,
                                                    ChainWatcher* watcher = nullptr) const;

  // `exact_size` of an entry whose chain is read in pieces of at most
  // `kStreamWindow` bytes, with the same result and errors.
  std::expected<std::uint64_t, DatError> streamed_exact_size(const DatFileEntry& entry,
                                                             FileIo* source,
                                                             ChainWatcher* watcher) const;
  // Walks `size` bytes of `chain` as `read_chain_into` reads them, with the
  // same visits and errors, handing the data to `sink` a piece at a time.
  std::expected<void, DatError> stream_chain(
      const Chain& chain, std::uint64_t size,
      const std::function<void(std::span<const std::uint8_t>)>& sink) const;
  DatError visited_twice(const DatFileEntry& entry, std::uint32_t block) const;
  std::expected<void, DatError> enter_block(const Chain& chain, std::uint32_t block) const;
  std::expected<void, DatError> enter_spill(const Chain& chain, std::uint32_t block,
                                            std::uint64_t remaining) const;

  std::uint64_t blocks_in_file() const;
  DatError chain_too_long(const Chain& chain, std::uint32_t block) const;
  std::expected<std::vector<std::uint8_t>, DatError> read_chain(const Chain& chain,
                                                                std::uint32_t size) const;
  std::expected<void, DatError> check_chain(const Chain& chain, std::uint64_t size) const;
  std::expected<void, DatError> read_chain_into(const Chain& chain,
                                                std::span<std::uint8_t> out) const;
  std::expected<void, DatError> read_directory(bool salvage, unsigned jobs);
  // A walk of the directory's nodes, and the rest of it after its first
  // branch, on threads where that pays (directory.cpp).
  class NodeWalk;
  std::expected<Directory, DatError> walk_on(NodeWalk& walk, unsigned jobs);

  DatHeader header_;
  Directory directory_;
  std::vector<std::uint32_t> nodes_;
  // Every node's blocks one node after another, and where each node's end.
  std::vector<std::uint32_t> node_blocks_;
  std::vector<std::uint32_t> node_block_ends_;
  // Blocks the first read of a file's chain covers: what the directory's nodes
  // showed of the archive's layout.
  std::uint64_t first_span_ = 2;
  bool directory_tidy_ = true;
  std::vector<LostNode> lost_nodes_;
  std::unique_ptr<FileIo> file_;
  std::uint64_t file_length_ = 0;
};

}  // namespace brackwater_dat
