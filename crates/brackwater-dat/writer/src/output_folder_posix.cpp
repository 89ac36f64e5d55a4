#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "brackwater_dat/output_folder.hpp"

namespace brackwater_dat::writer {

static_assert(kFolderTaken == EEXIST);

using brackwater_dat::IoError;

namespace {

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The bytes, then the time: a write after futimens would stamp it again.
std::expected<void, IoError> write_stamped(int fd, std::span<const std::uint8_t> bytes,
                                           OutputFolder::Time time) {
  if (auto written = write_all(fd, bytes); !written) return written;
  if (!time) return {};
  const timespec stamp{.tv_sec = static_cast<time_t>(*time), .tv_nsec = 0};
  const timespec both[2] = {stamp, stamp};
  if (::futimens(fd, both) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

// Moves `from` to `to` in the folder `fd` unless `to` exists: renameat2's
// RENAME_NOREPLACE, or, on a file system without it, a hard link and an unlink.
int rename_no_replace(int fd, const char* from, const char* to) {
  if (::renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(fd, from, fd, to, 0) != 0) return -1;
  ::unlinkat(fd, from, 0);
  return 0;
}

}  // namespace

std::expected<OutputFolder, IoError> OutputFolder::open(const std::filesystem::path& path) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_os(made ? made.value() : errno));
  return OutputFolder(fd);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : fd_(other.fd_), link_(other.link_.load()) {
  other.fd_ = -1;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OutputFolder, IoError> OutputFolder::open_folder(const std::string& name,
                                                               bool replace_link) const {
  for (bool replaced = false;; replaced = true) {
    if (::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(IoError::from_os(errno));
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return OutputFolder(fd);
    // A link (ELOOP) or something else that is no folder (ENOTDIR).
    if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(IoError::from_os(errno));
    struct stat info {};
    const bool link = ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode);
    if (!link || !replace_link || replaced) {
      return std::unexpected(IoError::from_os(kFolderTaken, link ? "is a link" : "is not a folder"));
    }
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return std::unexpected(IoError::from_os(errno));
  }
}

std::optional<std::string> OutputFolder::taken(const std::string& name) const {
  struct stat info {};
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return "is a link";
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  return std::nullopt;
}

bool OutputFolder::empty() const {
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return false;
  }
  bool none = true;
  while (const dirent* item = ::readdir(folder)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") {
      none = false;
      break;
    }
  }
  ::closedir(folder);
  return none;
}

bool OutputFolder::contains(const std::string& name) const {
  struct stat info {};
  return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::expected<void, IoError>> OutputFolder::write_unnamed(
    const std::string& name, std::span<const std::uint8_t> bytes, Time time) const {
  if (link_.load() == Link::Unavailable) return std::nullopt;
  int fd;
  do {
    fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // No unnamed files here (EOPNOTSUPP, EISDIR or EINVAL where the file
    // system or kernel lacks them); other failures, the partial file meets too.
    link_ = Link::Unavailable;
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // an unnamed file not linked in vanishes here
  } closer{fd};
  if (auto written = write_stamped(fd, bytes, time); !written) return written;
  // Linking a descriptor needs the right to (CAP_DAC_READ_SEARCH); its path
  // under /proc does not, where /proc is mounted.
  for (;;) {
    const Link how = link_.load();
    int linked = -1;
    if (how == Link::Untried || how == Link::Descriptor) {
      linked = ::linkat(fd, "", fd_, name.c_str(), AT_EMPTY_PATH);
    } else if (how == Link::ProcPath) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      linked = ::linkat(AT_FDCWD, path.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    } else {
      return std::nullopt;
    }
    if (linked == 0) {
      if (how == Link::Untried) link_ = Link::Descriptor;
      return std::expected<void, IoError>{};
    }
    if (errno == EEXIST) return std::unexpected(IoError::from_os(EEXIST));
    if (errno != ENOENT && errno != EPERM && errno != EACCES) {
      return std::unexpected(IoError::from_os(errno));
    }
    // Not allowed this way: try the next, or write a partial file instead.
    link_ = how == Link::ProcPath ? Link::Unavailable : Link::ProcPath;
  }
}

// The bytes go to ".NAME.partial" (O_EXCL: a fresh file; O_NOFOLLOW: a link
// is never followed), which only a complete file leaves, by a rename. So a
// file under its final name is always whole, whenever the run is cut short.
std::expected<void, IoError> OutputFolder::write(const std::string& name,
                                                 std::span<const std::uint8_t> bytes,
                                                 bool replacing, Time time) const {
  if (!replacing) {
    if (auto written = write_unnamed(name, bytes, time)) return *written;
  }
  const std::string partial = partial_name(name);
  ::unlinkat(fd_, partial.c_str(), 0);  // left by a run that was killed
  int fd;
  do {
    fd = ::openat(fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  auto written = write_stamped(fd, bytes, time);
  if (::close(fd) != 0 && written) written = std::unexpected(IoError::from_os(errno));
  if (written) {
    const int moved = replacing ? ::renameat(fd_, partial.c_str(), fd_, name.c_str())
                                : rename_no_replace(fd_, partial.c_str(), name.c_str());
    if (moved == 0) return {};
    written = std::unexpected(IoError::from_os(errno));
  }
  ::unlinkat(fd_, partial.c_str(), 0);
  return written;
}

}  // namespace brackwater_dat::writer
