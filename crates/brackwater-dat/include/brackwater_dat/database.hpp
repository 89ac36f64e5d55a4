#pragma once
/// An open DAT archive: its header, its directory, and file retrieval by id.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

/// An open archive. Owns the file, the header and the directory; move-only.
///
/// Threads: every const member (`header`, `directory`, `read_file_data`,
/// `get_file`, `get_file_exact` and their buffer overloads, and the
/// directory's `find` and iteration) is safe to call from any number of
/// threads at once on one handle: after opening, every read is positional and
/// nothing in the handle changes. Moving or destroying a handle while another
/// thread uses it is not safe.
class DatDatabase {
 public:
  /// Size of one directory node in bytes.
  static constexpr std::uint32_t kNodeSize = 1716;
  /// Branch slots in a directory node.
  static constexpr std::uint32_t kBranchSlots = 62;
  /// Entries a directory node can hold.
  static constexpr std::uint32_t kMaxEntries = 61;

  /// Opens the archive at `path` read-only, reads its header and walks its
  /// whole directory. Fails with `PathError` (path as given) when the file
  /// cannot be opened, `Io` when a read fails or meets the end of the file,
  /// `BinRead` when the header is cut short or a node declares more than 61
  /// entries, and `Corruption` when the directory loops back on itself, names
  /// more nodes than the file can hold, or `block_size` leaves no room for data.
  /// The file is closed on every failure. `options.mapped` reads through a
  /// read-only mapping of the file instead of `pread` (see `OpenOptions` for
  /// what that costs in safety).
  static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path,
                                                   OpenOptions options = {});

  /// Opens an archive from an already open file (for archives in memory, or
  /// files with injected faults), positioning it at the header itself.
  /// `options.salvage` as for a path; `options.mapped` is the file's own.
  static std::expected<DatDatabase, DatError> open(std::unique_ptr<FileIo> file,
                                                   OpenOptions options = {});

  /// A directory node that a salvaging open (`OpenOptions::salvage`) left out
  /// with its subtree: where it is, and the error reading it gave.
  struct LostNode {
    std::uint32_t position = 0;
    DatError error;
  };
  /// The nodes a salvaging open left out, in the order the walk met them;
  /// always empty otherwise.
  const std::vector<LostNode>& lost_nodes() const;

  DatDatabase(DatDatabase&&) noexcept;
  DatDatabase& operator=(DatDatabase&&) noexcept;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase();

  const DatHeader& header() const;
  const Directory& directory() const;
  /// The file's length in bytes, measured through the open handle at opening.
  std::uint64_t file_length() const;
  /// The file position of every directory node the walk read, in the order it
  /// read them (pre-order); empty for an empty directory. Each node is a chain
  /// of `kNodeSize` bytes (`chain_blocks` gives its blocks).
  const std::vector<std::uint32_t>& directory_nodes() const;
  /// The blocks of node `k` of `directory_nodes()`, in chain order, as opening
  /// read them (without a read of the file); empty when `k` is out of range.
  std::span<const std::uint32_t> node_blocks(std::size_t k) const;
  /// Whether the walk met every id above the one before it and no inner node
  /// without entries, as a sound tree gives them: nothing in the directory
  /// for a checker to note (`check_directory`).
  bool directory_tidy() const;

  /// Reads `size` bytes from the block chain that starts at file position
  /// `offset`. Each block is a 4-byte next pointer and `block_size` - 4 bytes of
  /// data; the last block (next pointer 0) delivers all remaining bytes. Size 0
  /// reads nothing. Fails with `Io` when a read fails or the file ends first
  /// (also, before any allocation, when `size` exceeds the file's length), and
  /// with `Corruption` when `block_size` is below 5 or the chain visits more
  /// blocks than the file holds (its pointers loop).
  std::expected<std::vector<std::uint8_t>, DatError> read_file_data(std::uint32_t offset,
                                                                    std::uint32_t size) const;

  /// Reads `out.size()` bytes of the archive file at `offset` as they lie,
  /// following no chain (one positional read, continued where it comes up
  /// short). Fails with `Io` when a read fails or the file ends first.
  std::expected<void, DatError> read_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const;

  /// The file positions of the blocks that the chain at `offset` visits to
  /// deliver `size` bytes, in chain order; for size 0, none. Reads only the
  /// blocks' next pointers. Fails as `read_file_data` does.
  std::expected<std::vector<std::uint32_t>, DatError> chain_blocks(std::uint32_t offset,
                                                                   std::uint32_t size) const;

  /// The contents of file `id`, expanded when its entry is flagged compressed.
  /// Lenient: a compressed stream that decodes short comes back short, and a
  /// stream under 4 bytes comes back as stored. Fails with `NotFound` when the
  /// directory has no such id, or with the error of `read_file_data` (its
  /// context naming `id`). A failure leaves the handle usable.
  std::expected<std::vector<std::uint8_t>, DatError> get_file(std::uint32_t id) const;

  /// The contents of file `id` as `get_file` gives them, but only when they are
  /// exactly what the archive says. Fails as `get_file` does, and also with
  /// `DecompressionFailed` when a compressed file's stream is shorter than 4
  /// bytes or expands to another length than it declares (the context's detail
  /// says both lengths), and with `Corruption` when the file's chain visits a
  /// block twice (the context's position names the block). It judges the
  /// bytes alone: whether the chain shares bytes with another owner is the
  /// block map's word, which `Archive::read` adds.
  std::expected<std::vector<std::uint8_t>, DatError> get_file_exact(std::uint32_t id) const;

  /// The size of what `get_file_exact(id)` returns, without expanding it: the
  /// stored bytes are read (into `scratch`, reusing its capacity) and a
  /// compressed stream's structure is walked; a file of more than
  /// `kHeldWhole` bytes stored is read in pieces instead, and `scratch` is
  /// not used. Fails exactly as `get_file_exact` does, so a damaged file has
  /// no size.
  std::expected<std::uint64_t, DatError> exact_size(std::uint32_t id,
                                                    std::vector<std::uint8_t>& scratch) const;

  /// `get_file` into a caller's buffer, reusing its capacity: a loop over many
  /// files allocates only when a file needs more room than any before it. On
  /// success `out` holds exactly the file's bytes; after a failure (the same
  /// errors as `get_file`) it holds unspecified bytes.
  std::expected<void, DatError> get_file(std::uint32_t id, std::vector<std::uint8_t>& out) const;
  /// `get_file_exact` into a caller's buffer, as the overload above.
  std::expected<void, DatError> get_file_exact(std::uint32_t id,
                                               std::vector<std::uint8_t>& out) const;

  /// `get_file` and `get_file_exact` into a caller's buffer for an entry in
  /// hand, without looking its id up again: for loops over `directory()`. The
  /// entry is read as it says, so it should be one of this handle's; any other
  /// is bounds checked like every read.
  std::expected<void, DatError> get_file(const DatFileEntry& entry,
                                         std::vector<std::uint8_t>& out) const;
  std::expected<void, DatError> get_file_exact(const DatFileEntry& entry,
                                               std::vector<std::uint8_t>& out) const;
  /// `get_file_exact` of an entry stored as it is (bit 0 of its flags clear)
  /// into `out`, which the caller made exactly `entry.size` bytes long (a
  /// language's own bytes object, say), so that the file is held once. Fails
  /// as `get_file_exact` does, and with `Other` for a compressed entry or an
  /// `out` of another length; after a failure `out` holds unspecified bytes.
  std::expected<void, DatError> get_stored_exact(const DatFileEntry& entry,
                                                 std::span<std::uint8_t> out) const;

 private:
  friend class FileSweep;
  // The file, what opening read of it and every chain read: in the library's
  // source (chain_reader.hpp), so that this header says only what callers use.
  class Reader;
  explicit DatDatabase(std::unique_ptr<Reader> reader);
  std::unique_ptr<Reader> reader_;
};

}  // namespace brackwater_dat
