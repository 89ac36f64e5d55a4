#pragma once
/// An open DAT archive and file retrieval by id (the types of its header
/// and its directory are in header_and_directory.hpp).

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
#include "brackwater_dat/header_and_directory.hpp"

namespace brackwater_dat {

/// The file, what opening read of it and every chain read: defined in the
/// library's sources, so that this header says only what callers use.
class ChainReader;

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
  using LostNode = brackwater_dat::LostNode;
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
  explicit DatDatabase(std::unique_ptr<ChainReader> reader);
  std::unique_ptr<ChainReader> reader_;
};

}  // namespace brackwater_dat
