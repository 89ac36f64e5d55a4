/*
 * Implements the output folder on POSIX with one directory descriptor, opened once and closed by
 * its last owner. Lookups, creations and renames are made relative to that descriptor, so they
 * stay in the opened folder even if its path is later renamed. `replace` builds on `create_new`,
 * which writes through `write_all`.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output_folder.hpp"

namespace brackwater_tool {

using brackwater_dat::IoError;

namespace {

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<OutputFolder, IoError> OutputFolder::open(const std::filesystem::path& path) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to make the folders explains more than the open that then fails, so it is reported
  // first. If the open succeeds, `made` is ignored.
  if (fd < 0) return std::unexpected(IoError::from_os(made ? made.value() : errno));
  return OutputFolder(fd);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_) {
  // The moved-from object holds -1, so its destructor doesn't close the descriptor again.
  other.fd_ = -1;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFolder::contains(const std::string& name) const {
  struct stat info {};
  return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// O_EXCL: the name must not exist; O_NOFOLLOW: a link is never followed.
std::expected<void, IoError> OutputFolder::create_new(const std::string& name,
                                                      std::span<const std::uint8_t> bytes) const {
  int fd;
  do {
    fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  auto written = write_all(fd, bytes);
  ::close(fd);
  return written;
}

std::expected<void, IoError> OutputFolder::replace(const std::string& name,
                                                   std::span<const std::uint8_t> bytes) const {
  // For "a.bin" this is ".a.bin.partial". A leftover of that name is removed first, because
  // `create_new` refuses an existing name.
  const std::string partial = "." + name + ".partial";
  ::unlinkat(fd_, partial.c_str(), 0);
  if (auto ok = create_new(partial, bytes); !ok) return ok;
  if (::renameat(fd_, partial.c_str(), fd_, name.c_str()) != 0) {
    // Saved because the unlink that follows may change errno.
    const int error = errno;
    ::unlinkat(fd_, partial.c_str(), 0);
    return std::unexpected(IoError::from_os(error));
  }
  return {};
}

}  // namespace brackwater_tool
