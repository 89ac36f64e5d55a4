#pragma once
/// Reading many files of an open archive on one thread with few large reads.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat {

/// Reads files of one open archive for one thread with few large reads. It
/// keeps a stretch of the archive file in memory (64 KiB at first, up to
/// 2 MiB) and serves every read that falls inside it from there; a file
/// whose first block lies outside moves the stretch to that block. Files
/// taken in the order they lie in the file (`entries_in_file_order`) then
/// cost one read a stretch instead of a read or more a file. A stretch grows
/// while it is mostly used or while chains jump just past it (the blocks of
/// an archive patched many times lie scattered within a few MiB), so such
/// chains come to be read from memory too; a chain that jumps further is
/// read as the handle reads it. Where stretches go mostly unused (files
/// taken out of order, or far apart) they shrink to 4 KiB, so a sweep is
/// never much worse than the handle's own calls. Each call gives exactly what the handle's call
/// of the same name gives, errors and all.
///
/// One sweep serves one thread; make one for each. It refers to `archive`,
/// which must outlive it.
class FileSweep {
 public:
  /// Which handle on the archive file a sweep reads.
  enum class Handle : std::uint8_t {
    Shared,  ///< the archive's own: nothing to open, for a few reads
    Own,     ///< one of its own where the file gives one (`FileIo::own_handle`), for a
             ///< thread of a whole-archive pass
  };
  explicit FileSweep(const DatDatabase& archive, Handle handle = Handle::Shared);
  FileSweep(FileSweep&&) noexcept;
  FileSweep& operator=(FileSweep&&) noexcept;
  ~FileSweep();

  /// `DatDatabase::get_file` of an entry of the archive's directory.
  std::expected<void, DatError> get_file(const DatFileEntry& entry, std::vector<std::uint8_t>& out);
  /// `DatDatabase::get_file_exact` of an entry of the archive's directory.
  /// `watcher`, when given, is told of each block the read visits, and may
  /// stop it (as the block check does).
  std::expected<void, DatError> get_file_exact(const DatFileEntry& entry,
                                               std::vector<std::uint8_t>& out,
                                               ChainWatcher* watcher = nullptr);
  /// An entry's stored bytes as they lie in the file, its chain read as far
  /// as its size (`DatDatabase::read_file_data` of its offset and size, with
  /// the same errors), into `out`.
  std::expected<void, DatError> get_stored(const DatFileEntry& entry,
                                           std::vector<std::uint8_t>& out);
  /// `DatDatabase::exact_size` of an entry of the archive's directory.
  std::expected<std::uint64_t, DatError> exact_size(const DatFileEntry& entry,
                                                    std::vector<std::uint8_t>& scratch,
                                                    ChainWatcher* watcher = nullptr);
  /// The same size and errors, with the file never held whole: a file of
  /// more than 8 MiB stored is read a piece at a time (at most 1 MiB held),
  /// and only a smaller one is read whole into the sweep's own buffer.
  std::expected<std::uint64_t, DatError> exact_size(const DatFileEntry& entry,
                                                    ChainWatcher* watcher = nullptr);

 private:
  const DatDatabase* archive_;
  struct Window;
  std::unique_ptr<Window> window_;
  std::vector<std::uint8_t> scratch_;
};

/// The entries of `archive`'s directory in the order their files begin in the
/// archive file (ascending offset, then id): the order a `FileSweep` reads best.
std::vector<const DatFileEntry*> entries_in_file_order(const DatDatabase& archive);

}  // namespace brackwater_dat
