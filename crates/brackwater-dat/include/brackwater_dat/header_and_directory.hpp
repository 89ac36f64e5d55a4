#pragma once
/// What opening reads of an archive before any file: its header, the entries
/// of its directory, and the nodes a salvaging open left out.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat {

/// The 80-byte archive header at file bytes 320 to 399. No value is checked.
struct DatHeader {
  std::uint32_t magic = 0;       ///< 0x5442 in every archive callers recognise
  std::uint32_t block_size = 0;  ///< bytes per block, its 4-byte next pointer included
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;  ///< first block of the directory's root node; 0: empty
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};  ///< as stored, not decoded
  std::uint32_t version_minor = 0;

  /// File position of the header's first byte.
  static constexpr std::uint64_t kPosition = 320;
  /// Size of the header in the file.
  static constexpr std::uint64_t kSize = 80;
  /// The magic of every archive callers recognise.
  static constexpr std::uint32_t kMagic = 0x5442;

  friend bool operator==(const DatHeader&, const DatHeader&) = default;
};

/// The header's `version_string` as text: its bytes up to the first NUL,
/// decoded the WHATWG way (a byte-order mark selects UTF-8 or UTF-16,
/// otherwise windows-1252), as UTF-8.
std::string version_text(const DatHeader& header);

/// Reads a header from the current position of `file`. On failure the error
/// names the field that could not be read and the file is back at the start.
std::expected<DatHeader, ReaderError> read_dat_header(FileIo& file);

/// One directory entry, 24 bytes in a directory node.
struct DatFileEntry {
  std::uint32_t bit_flags = 0;  ///< bit 0: the stored bytes are LRS-compressed
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  ///< first block of the file's chain
  std::uint32_t size = 0;    ///< bytes stored in the chain (compressed length if compressed)
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  bool is_compressed() const { return (bit_flags & 1u) != 0; }

  friend bool operator==(const DatFileEntry&, const DatFileEntry&) = default;
};

/// Watches a chain read block by block: the block check notes each block a
/// read visits this way, and the reader knows nothing else of it.
class ChainWatcher {
 public:
  /// The read is about to take `block` (an offset in the file). False stops
  /// the read there: it then fails as a chain that meets a block another
  /// owner claims.
  virtual bool enter(std::uint32_t block) = 0;

 protected:
  ~ChainWatcher() = default;
};

class DirectoryBuilder;

/// The directory of an open archive: its entries in ascending id order, each
/// id once, filled once at opening. It never changes after it is built, so any
/// number of threads may read it.
class Directory {
 public:
  /// Iterates the entries in ascending id order (each carries its own id).
  using const_iterator = const DatFileEntry*;

  Directory() = default;
  /// The directory of `entries`, in any order: where an id repeats, the later
  /// entry replaces the earlier one.
  explicit Directory(std::span<const DatFileEntry> entries);

  Directory(Directory&&) noexcept = default;
  Directory& operator=(Directory&&) noexcept = default;

  /// The entry stored under `id`, or null.
  const DatFileEntry* find(std::uint32_t id) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return entries_.get(); }
  const_iterator end() const { return entries_.get() + size_; }

  /// The entry array, which the library allocates with `realloc` (a large
  /// array then grows without being copied).
  struct EntryArrayRelease {
    void operator()(DatFileEntry* entries) const noexcept;
  };
  using EntryArray = std::unique_ptr<DatFileEntry[], EntryArrayRelease>;

 private:
  friend class DirectoryBuilder;
  Directory(EntryArray entries, std::size_t size);

  // Every kStride-th id, so that a search first bisects a small array that
  // stays in cache, then one stretch of kStride entries.
  static constexpr std::size_t kStride = 16;

  EntryArray entries_;  // ascending ids, each once
  std::size_t size_ = 0;
  std::vector<std::uint32_t> samples_;  // entries_[k * kStride].id
};

/// A directory node that a salvaging open (`OpenOptions::salvage`) left out
/// with its subtree: where it is, and the error reading it gave.
struct LostNode {
  std::uint32_t position = 0;
  DatError error;
};

}  // namespace brackwater_dat
