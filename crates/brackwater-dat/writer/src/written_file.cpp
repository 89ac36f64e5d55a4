/*
 * Writes a file under a temporary name in the destination's folder and renames it into place only
 * when the caller commits. Appended bytes collect in a buffer that is drained to the descriptor
 * when full, before a write at a given offset, and at commit. The object owns both the descriptor
 * and the temporary file: if it is destroyed without a successful commit, the destructor closes
 * the one and removes the other. A descriptor of -1 and an empty temporary path mark what has been
 * given up, by a move or by commit.
 */
#include "written_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace brackwater_dat::writer {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

std::string shown(const std::filesystem::path& path) { return path.string(); }

// Opens a new file of that name, failing where one exists.
int open_new(const std::filesystem::path& path) {
#ifdef _WIN32
  // _O_BINARY keeps the runtime from turning each 0x0A byte into 0x0D 0x0A.
  return ::_wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
#endif
}

// Repeats until all bytes are out, since one call may take fewer. An interrupted call is retried;
// a call that writes nothing counts as a failure, so the loop cannot spin.
bool write_all(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
#ifdef _WIN32
    // _write returns its count as an int, so a piece is held to 1 GiB to stay in range.
    const int piece = static_cast<int>(std::min<std::size_t>(count, 1u << 30));
    const int wrote = ::_write(descriptor, bytes, static_cast<unsigned>(piece));
#else
    const ssize_t wrote = ::write(descriptor, bytes, count);
#endif
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool flush_to_disk(int descriptor) {
#ifdef _WIN32
  return ::_commit(descriptor) == 0;
#else
  return ::fsync(descriptor) == 0;
#endif
}

void close_file(int descriptor) {
#ifdef _WIN32
  ::_close(descriptor);
#else
  ::close(descriptor);
#endif
}

}  // namespace

WriteError exists_error(const std::filesystem::path& destination) {
  return {WriteError::Kind::Exists, shown(destination) + ": exists (--force replaces it)"};
}

std::expected<WrittenFile, WriteError> WrittenFile::create(const std::filesystem::path& destination,
                                                           bool replace) {
  std::error_code ignored;
  // symlink_status looks at the name itself, so a link whose target is gone still counts as
  // existing.
  if (!replace && std::filesystem::exists(std::filesystem::symlink_status(destination, ignored))) {
    return std::unexpected(exists_error(destination));
  }
  // A bare name such as "a.dat" has an empty parent path, hence ".". Staying in the destination's
  // folder lets commit finish with a plain rename.
  const std::filesystem::path folder =
      destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  std::random_device seed;
  std::mt19937_64 random(seed());
  // ".B.dat.<16 hex digits>.part", appended piece by piece.
  std::string stem(1, '.');
  stem.append(destination.filename().string());
  stem.push_back('.');
  // Only a name that is already taken leads to another attempt; any other error ends the search at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = stem;
    const std::uint64_t value = random();
    // Lowest four bits first: a value ending in 0x2f starts the digits with "f2".
    for (int i = 0; i < 16; ++i) name.push_back("0123456789abcdef"[(value >> (4 * i)) & 15]);
    name.append(".part");
    const std::filesystem::path temporary = folder / name;
    const int descriptor = open_new(temporary);
    if (descriptor >= 0) return WrittenFile(destination, temporary, descriptor, replace);
    if (errno != EEXIST) {
      return std::unexpected(WriteError{WriteError::Kind::Io,
                                        shown(destination) + ": cannot make a file beside it: " +
                                            std::strerror(errno)});
    }
  }
  return std::unexpected(
      WriteError{WriteError::Kind::Io, shown(destination) + ": cannot make a file beside it"});
}

WrittenFile::WrittenFile(std::filesystem::path destination, std::filesystem::path temporary,
                         int descriptor, bool replace)
    : destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      descriptor_(descriptor),
      replace_(replace) {
  // Reserved once at full size; write never fills it past kBuffer, so appending does not
  // reallocate.
  buffer_.reserve(kBuffer);
}

WrittenFile::WrittenFile(WrittenFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      replace_(other.replace_),
      buffer_(std::move(other.buffer_)) {
  // A moved-from path need not be empty, and the destructor of `other` would delete the file now
  // owned here.
  other.temporary_.clear();
}

// Closes before removing, as Windows does not delete a file held open this way.
WrittenFile::~WrittenFile() {
  if (descriptor_ >= 0) close_file(descriptor_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

// Reads errno, so it must be called directly after the call that failed.
WriteError WrittenFile::failed(const std::string& what) const {
  return {WriteError::Kind::Io, shown(destination_) + ": " + what + ": " + std::strerror(errno)};
}

// The buffer is emptied only on success. After a failure part of it may already be in the file, so
// a second drain would repeat those bytes.
std::expected<void, WriteError> WrittenFile::drain() {
  if (!write_all(descriptor_, buffer_.data(), buffer_.size())) {
    return std::unexpected(failed("cannot write"));
  }
  buffer_.clear();
  return {};
}

// Fills the buffer and drains it the moment it is full, so there is room again on each pass. With
// 1048570 bytes held, a write of 10 puts in 6, drains, then buffers the other 4.
std::expected<void, WriteError> WrittenFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = kBuffer - buffer_.size();
    const std::size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buffer_.size() == kBuffer) {
      if (auto ok = drain(); !ok) return ok;
    }
  }
  return {};
}

// Goes through write in pieces of up to 4096: a count of 10000 becomes 4096, 4096 and 1808.
std::expected<void, WriteError> WrittenFile::zeros(std::uint64_t count) {
  static constexpr std::array<std::uint8_t, 4096> kZeros{};
  while (count > 0) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    if (auto ok = write(std::span(kZeros).first(take)); !ok) return ok;
    count -= take;
  }
  return {};
}

std::expected<void, WriteError> WrittenFile::write_at(std::uint64_t offset,
                                                     std::span<const std::uint8_t> bytes) {
  // Buffered bytes belong at the current end of the file, so they go out before anything is placed
  // elsewhere.
  if (auto ok = drain(); !ok) return ok;
#ifdef _WIN32
  // This seek moves the position that later appends use, so it is put back at the end. pwrite in
  // the other branch leaves the position alone.
  const bool placed = ::_lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) >= 0 &&
                      write_all(descriptor_, bytes.data(), bytes.size()) &&
                      ::_lseeki64(descriptor_, 0, SEEK_END) >= 0;
#else
  bool placed = true;
  for (std::size_t done = 0; placed && done < bytes.size();) {
    const ssize_t wrote = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    placed = wrote > 0;
    if (placed) done += static_cast<std::size_t>(wrote);
  }
#endif
  if (!placed) return std::unexpected(failed("cannot write"));
  return {};
}

std::expected<void, WriteError> WrittenFile::commit() {
  if (auto ok = drain(); !ok) return ok;
  // The contents reach the disk before the rename, so that the final name does not come to stand
  // for data still unwritten.
  if (!flush_to_disk(descriptor_)) return std::unexpected(failed("cannot flush to the disk"));
  // Leaves -1 behind, so the destructor does not close the descriptor a second time on any return
  // below.
  close_file(std::exchange(descriptor_, -1));
  std::error_code error;
  // Checked again because the destination may have appeared since create. On this return the
  // temporary path is still set, so the destructor removes the file.
  if (!replace_ && std::filesystem::exists(std::filesystem::symlink_status(destination_, error))) {
    return std::unexpected(exists_error(destination_));
  }
  std::filesystem::rename(temporary_, destination_, error);
  if (error) {
    return std::unexpected(WriteError{WriteError::Kind::Io,
                                      shown(destination_) + ": cannot rename into place: " +
                                          error.message()});
  }
  // From here the file lives under its final name, and the destructor has nothing left to remove.
  temporary_.clear();
#ifndef _WIN32
  // The rename itself reaches the disk with its folder.
  const std::filesystem::path folder =
      destination_.has_parent_path() ? destination_.parent_path() : std::filesystem::path(".");
  // The file is already in place, so failing to open or sync the folder does not make commit fail.
  if (const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); at >= 0) {
    ::fsync(at);
    ::close(at);
  }
#endif
  return {};
}

}  // namespace brackwater_dat::writer
