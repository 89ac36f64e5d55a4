#pragma once
// The open archive behind brackwater_dat.Archive, and the argument checks and
// the single-file read that its methods share.

#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/selection.hpp"

#include "records.hpp"

namespace brackwater_python {

/// An open archive shared with every read in flight: `close` drops this
/// object's reference, and a read that releases the GIL holds its own until
/// it returns. Every member runs with the GIL held, which orders them.
class OpenArchive {
 public:
  /// `path` is the one it was opened by, as Python gave it, for repr().
  OpenArchive(brackwater_dat::Archive archive, pybind11::object path);

  /// The archive, shared: it stays open while the caller holds it, even if
  /// the archive is closed meanwhile (by an argument's __index__, say).
  /// ValueError once the archive is closed.
  std::shared_ptr<const brackwater_dat::Archive> archive() const;
  /// Its reader of bytes, shared as `archive()` is.
  std::shared_ptr<const brackwater_dat::DatDatabase> database() const;
  bool is_open() const noexcept { return archive_ != nullptr; }
  /// Drops this object's reference, and stops the whole-archive work running
  /// on it (scan, check, read_many), which raises ValueError at its next batch.
  void close() {
    closing_.request_stop();
    archive_.reset();
  }
  /// Requested once the archive is closed.
  std::stop_token closing() const { return closing_.get_token(); }
  brackwater_dat::DatKind kind() const { return kind_; }
  /// "<brackwater_dat.Archive 'PATH' (Portal, N entries)>", or "(closed)".
  std::string repr() const;
  /// The entries in id order, of one type when `type` is not None.
  std::vector<Entry> entries(const pybind11::object& type) const;
  /// The entries that ids and id prefixes (ints, or str as the tool takes
  /// them: "25000001", "25*") and `types` choose, in id order. ValueError for
  /// a str that is neither; NotFoundError naming the patterns that choose
  /// nothing.
  std::vector<Entry> select(const pybind11::args& patterns, const pybind11::object& types) const;

 private:
  std::shared_ptr<const brackwater_dat::Archive> archive_;
  std::stop_source closing_;
  brackwater_dat::DatKind kind_;
  pybind11::object path_;
};

/// What closed archives raise, as a ValueError (as closed files do).
inline constexpr const char* kClosedArchive = "I/O operation on a closed archive";

/// The types argument: None, a type (FileType or name), or an iterable of them.
std::vector<brackwater_dat::DatFileType> types_of(const pybind11::object& types);

/// The entries `ids` (None, or an iterable of ints and of str ids and
/// prefixes as the tool takes them) and `types` choose. ValueError for a str
/// that is neither an id nor a prefix.
brackwater_dat::Selection selection_of(const pybind11::handle& ids, const pybind11::object& types);
/// `select_entries`, raising NotFoundError (the tool's line) when an id or
/// prefix chooses nothing.
brackwater_dat::Selected select_or_raise(const brackwater_dat::DatDatabase& database,
                                         const brackwater_dat::Selection& selection);
/// The pass options that choose what `selection` chooses: its types, and
/// its ids only where it names some (raising as `select_or_raise` does), so
/// that a pass over every entry looks none up.
brackwater_dat::PassOptions pass_options_of(const brackwater_dat::DatDatabase& database,
                                            const brackwater_dat::Selection& selection);
/// Raises NotFoundError: "no entry matches ...".
[[noreturn]] void raise_unmatched(const std::vector<std::string>& unmatched,
                                  const std::vector<brackwater_dat::DatFileType>& types);

/// A file id: an int from 0 to 2^32 - 1 (not a bool); TypeError or ValueError otherwise.
std::uint32_t file_id(const pybind11::handle& id);
/// The entry of `directory` for the file id `id` (as `file_id` takes it);
/// NotFoundError where it has none.
const brackwater_dat::DatFileEntry& entry_of(const brackwater_dat::Directory& directory,
                                             const pybind11::handle& id);

/// A path as Python gives one (str, bytes, os.PathLike), as `os.fsencode`
/// makes it bytes.
std::filesystem::path path_of(const pybind11::object& path);

/// `strict` takes a bool and nothing else: None or 0 must not mean lenient.
bool strict_flag(const pybind11::handle& strict);

/// Reads of files below this many stored bytes keep the GIL: they take a few
/// microseconds, less than handing the GIL to another thread and back costs,
/// so releasing it would make threads slower than one.
inline constexpr std::uint32_t kReleaseGilFrom = 32 << 10;

/// Reads file `id` into `buffer`, with the GIL released for a large file (the
/// caller holds it).
std::expected<void, brackwater_dat::DatError> read_file(
    const std::shared_ptr<const brackwater_dat::Archive>& archive, std::uint32_t id,
    bool strict, std::vector<std::uint8_t>& buffer);

/// This thread's buffer for single reads, for the length of one read: kept
/// for the thread's next read up to 16 MiB, given back when larger, so a
/// thread holds no more than that between reads.
class ThreadBuffer {
 public:
  static constexpr std::size_t kKept = std::size_t{16} << 20;
  ThreadBuffer();
  ThreadBuffer(const ThreadBuffer&) = delete;
  ThreadBuffer& operator=(const ThreadBuffer&) = delete;
  ~ThreadBuffer();
  std::vector<std::uint8_t>& operator*() { return bytes_; }
  std::vector<std::uint8_t>* operator->() { return &bytes_; }

 private:
  static std::vector<std::uint8_t>& kept();
  std::vector<std::uint8_t>& bytes_;
};

/// A strict read of a stored entry of at least `kIntoBytesFrom` bytes, made
/// straight into a new `bytes` object (so the file is held once, not in a
/// buffer and then again as `bytes`): the object (a new reference), or null
/// where this road does not apply (not found, compressed, smaller, larger
/// than the file), and a raised Python error where the read fails... as
/// `error`, which the caller raises.
inline constexpr std::uint32_t kIntoBytesFrom = 1 << 20;
PyObject* read_stored_into_bytes(const std::shared_ptr<const brackwater_dat::Archive>& archive,
                                 std::uint32_t id,
                                 std::optional<brackwater_dat::DatError>& error);

inline pybind11::bytes as_bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace brackwater_python
