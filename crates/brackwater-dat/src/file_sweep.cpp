/*
 * Reads an archive's entries one after another through a window of its file that is carried from
 * call to call. The read methods hand that window to the archive's own reader, which does the
 * work, so they differ in strictness and in what they give back. Calling them in the order
 * `entries_in_file_order` gives makes the best use of the window. The sweep keeps only a pointer
 * to the archive, which must outlive it.
 */
#include "brackwater_dat/file_sweep.hpp"

#include "chain_reader.hpp"

#include <algorithm>

#include "file_order.hpp"
#include "window_file.hpp"

namespace brackwater_dat {

// The stretch of the file a sweep keeps.
// The stretch of the file a sweep keeps, read through its own handle where
// it has one.
struct FileSweep::Window {
  // `own` is declared before `file`, so it is set when `file` picks its source and outlives it on
  // destruction. A null handle falls back to the shared file.
  Window(FileIo& shared, std::unique_ptr<FileIo> own_handle)
      : own(std::move(own_handle)), file(own ? *own : shared, /*planned=*/true) {}
  std::unique_ptr<FileIo> own;
  detail::WindowFile file;
};

FileSweep::FileSweep(const DatDatabase& archive, Handle handle)
    : archive_(&archive),
      window_(std::make_unique<Window>(
          *archive.reader_->file_,
          handle == Handle::Own ? archive.reader_->file_->own_handle() : nullptr)) {}
// Defaulted here because destroying the window needs its full type. A sweep moved from has no
// window left to read through.
FileSweep::FileSweep(FileSweep&&) noexcept = default;
FileSweep& FileSweep::operator=(FileSweep&&) noexcept = default;
FileSweep::~FileSweep() = default;

std::expected<void, DatError> FileSweep::get_file(const DatFileEntry& entry,
                                                  std::vector<std::uint8_t>& out) {
  return archive_->reader_->fetch(entry, out, /*exact=*/false, &window_->file);
}

std::expected<void, DatError> FileSweep::get_file_exact(const DatFileEntry& entry,
                                                        std::vector<std::uint8_t>& out,
                                                        ChainWatcher* watcher) {
  return archive_->reader_->fetch(entry, out, /*exact=*/true, &window_->file, watcher);
}

std::expected<void, DatError> FileSweep::get_stored(const DatFileEntry& entry,
                                                    std::vector<std::uint8_t>& out) {
  return archive_->reader_->read_stored(entry, out, /*exact=*/false, &window_->file, nullptr);
}

std::expected<std::uint64_t, DatError> FileSweep::exact_size(const DatFileEntry& entry,
                                                             std::vector<std::uint8_t>& scratch,
                                                             ChainWatcher* watcher) {
  return archive_->reader_->exact_size(entry, scratch, &window_->file, watcher);
}

std::expected<std::uint64_t, DatError> FileSweep::exact_size(const DatFileEntry& entry,
                                                             ChainWatcher* watcher) {
  // An entry above the limit is streamed; one exactly at it still goes through `scratch_`, whose
  // room is reused between calls.
  if (entry.size > ChainReader::kHeldWhole) {
    return archive_->reader_->streamed_exact_size(entry, &window_->file, watcher);
  }
  return archive_->reader_->exact_size(entry, scratch_, &window_->file, watcher);
}

std::vector<const DatFileEntry*> entries_in_file_order(const DatDatabase& archive) {
  std::vector<const DatFileEntry*> by_id;
  by_id.reserve(archive.directory().size());
  for (const DatFileEntry& entry : archive.directory()) by_id.push_back(&entry);
  std::vector<const DatFileEntry*> out;
  out.reserve(by_id.size());
  // Offsets 900, 300, 600 for the first three entries give places 1, 2, 0. The pointers lead into
  // the archive's directory.
  for (const std::uint32_t place : detail::file_order(by_id)) out.push_back(by_id[place]);
  return out;
}

}  // namespace brackwater_dat
