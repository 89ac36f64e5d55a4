#pragma once
/// The file operations the archive reader needs, behind an interface, so that
/// an archive can come from an ordinary file, from memory, or from a test that
/// injects interrupted, short or failing reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "brackwater_dat/error.hpp"

namespace brackwater_dat {

/// One open, read-only file. Each call is a single system-call-sized step and
/// reports failure as an OS error number (`EINTR` included); the retrying, the
/// continuation of short reads and the end-of-file check live in `read_exact_at`.
class FileIo {
 public:
  virtual ~FileIo() = default;

  /// Reads up to `into.size()` bytes at `offset` without using or moving the
  /// current position. Returns the count, 0 at the end of the file. Must be
  /// safe to call from many threads at once: an open archive shares its file
  /// among all the threads that read it. (The sequential calls below are used
  /// only while the archive is being opened, by one thread.)
  virtual std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                                std::uint64_t offset) = 0;
  /// Reads up to `into.size()` bytes at the current position and moves it.
  virtual std::expected<std::size_t, int> read(std::span<std::uint8_t> into) = 0;
  /// Moves the current position to an absolute offset.
  virtual std::expected<void, int> seek(std::uint64_t position) = 0;
  /// The current position.
  virtual std::expected<std::uint64_t, int> tell() = 0;
  /// The file's length in bytes.
  virtual std::expected<std::uint64_t, int> length() = 0;
  /// Another handle on this same open file, for one thread's many reads:
  /// where threads share one open file, each read takes and gives back a
  /// reference to it, and on many cores that one shared count costs more
  /// than a read of a cached block. Null where the file has no other handle
  /// to give (the default: a file in memory, a mapping, a host's file);
  /// then the thread reads this one.
  virtual std::unique_ptr<FileIo> own_handle() { return nullptr; }
};

/// `file` read through pieces of 64 KiB kept in memory (a few while the reads
/// go forward, up to 2 MiB while they come back), for a host whose every read
/// is dear (a call out of a WebAssembly module): reads of up to 256 KiB in
/// about the order the file lies cost a read of `file` a piece, not one each.
/// For one thread only.
std::unique_ptr<FileIo> piece_cached(std::unique_ptr<FileIo> file);

/// How an archive file is read.
struct OpenOptions {
  /// Map the file read-only for the handle's life and copy every read out of
  /// the mapping, instead of making one positional read per block. Faster for
  /// many small reads on a long-lived handle of a file that nothing rewrites,
  /// on a sound disk. The price: a read fault (the file shortened by another
  /// process, a disk error) ends the process (SIGBUS; on Windows an in-page
  /// error exception) instead of returning an `Io` error, which is why it is
  /// not the default. Where the file cannot be mapped (an empty or special
  /// file, no address space left), reads fall back to positional reads.
  bool mapped = false;
  /// Open a damaged archive as far as it reads (a download cut short, most
  /// often): a directory node that cannot be read is left out with its
  /// subtree, and `DatDatabase::lost_nodes` names it and why, where opening
  /// as the format defines it (the default) fails on it.
  bool salvage = false;
  /// Threads that read the directory, each a run of the root's subtrees:
  /// 0 (the default) as many as the tree's size makes worth starting (none
  /// for a tree of a few hundred nodes, up to 8 for one of thousands), 1 on
  /// the calling thread alone, more for up to that many whatever its size.
  /// The directory read is the same however many read it. A salvaging open
  /// reads on the calling thread.
  unsigned jobs = 0;
};

/// Opens `path` read-only (close-on-exec). The file is closed when the result goes.
/// Never blocks: a named pipe or a socket fails at once with OS error `ENXIO`
/// and a message that says what the path names.
std::expected<std::unique_ptr<FileIo>, IoError> open_read_only(const std::filesystem::path& path,
                                                               OpenOptions options = {});

/// Reads exactly `into.size()` bytes at `offset`: `EINTR` is retried, a short
/// read continued, and the end of the file first is `IoError::unexpected_eof()`.
/// A failure's context names `offset`, the position of the read.
std::expected<void, IoError> read_exact_at(FileIo& file, std::span<std::uint8_t> into,
                                           std::uint64_t offset);

/// What a name is, by a metadata query that follows symbolic links: all a
/// diagnosis needs of the file system besides the file itself. A face that
/// reads through its own host (the WebAssembly module) asks the host.
enum class FileKind : std::uint8_t {
  Regular,
  Directory,
  NamedPipe,
  Socket,
  Other,    ///< a device, or anything else that is not a regular file
  Unknown,  ///< the query failed (the name does not exist, say)
};
/// What `path` is.
FileKind file_kind(const std::filesystem::path& path);

/// Why a name of `kind` cannot be read as an archive without being opened
/// at all, for what it is: "is a directory", "is a named pipe, not a file"
/// (reading a pipe or a socket could wait for ever for a writer), "is a
/// socket, not a file"; nothing for the other kinds.
std::optional<std::string_view> not_a_file(FileKind kind);

}  // namespace brackwater_dat
