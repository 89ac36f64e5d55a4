#include "brackwater_dat/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "brackwater_dat/error.hpp"
#include "../retry.hpp"
#if !defined(__wasi__)
#include "file_mapping.hpp"
#endif

namespace brackwater_dat {
namespace {

class PosixFile final : public FileIo {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }

  std::expected<std::size_t, int> read(std::span<std::uint8_t> into) override {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }

  std::expected<void, int> seek(std::uint64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return std::unexpected(errno);
    return {};
  }

  std::expected<std::uint64_t, int> tell() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(at);
  }

  std::expected<std::uint64_t, int> length() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(info.st_size);
  }

  // The same file opened again through its descriptor's name in /proc (the
  // file it is, even if renamed or removed since): a description of its own.
  // Only an ordinary file, and only where the one opened is this one.
  std::unique_ptr<FileIo> own_handle() override {
#if defined(__linux__)
    struct stat mine {};
    if (::fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) return nullptr;
    const std::string name = "/proc/self/fd/" + std::to_string(fd_);
    const auto fd = detail::retry_on_eintr([&]() -> std::expected<int, int> {
      const int opened = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (opened < 0) return std::unexpected(errno);
      return opened;
    });
    if (!fd) return nullptr;  // none to spare: the shared one serves
    auto other = std::make_unique<PosixFile>(*fd);
    struct stat theirs {};
    if (::fstat(*fd, &theirs) != 0 || theirs.st_dev != mine.st_dev ||
        theirs.st_ino != mine.st_ino) {
      return nullptr;
    }
    return other;
#else
    return nullptr;
#endif
  }

 private:
  int fd_;
};

// Why a file of this type cannot be an archive, or nothing when it may be
// one. Reading a pipe or a socket could wait for ever for a writer.
std::optional<std::string_view> refusal_for(mode_t mode) {
  if (S_ISFIFO(mode)) return not_a_file(FileKind::NamedPipe);
  if (S_ISSOCK(mode)) return not_a_file(FileKind::Socket);
  return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<FileIo>, IoError> open_read_only(const std::filesystem::path& path,
                                                               [[maybe_unused]] OpenOptions options) {
  // Opened without blocking, so that a named pipe with no writer cannot hold
  // up the open; what the descriptor names is checked before it is used.
  const auto fd = detail::retry_on_eintr([&]() -> std::expected<int, int> {
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) return std::unexpected(errno);
    return opened;
  });
  if (!fd) return std::unexpected(IoError::from_os(fd.error()));
  auto file = std::make_unique<PosixFile>(*fd);
  struct stat info {};
  if (::fstat(*fd, &info) != 0) return std::unexpected(IoError::from_os(errno));
  if (const auto refusal = refusal_for(info.st_mode)) {
    return std::unexpected(IoError::from_os(os_error::not_a_file, std::string(*refusal)));
  }
  const int flags = ::fcntl(*fd, F_GETFL);
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(IoError::from_os(errno));
  }
#if !defined(__wasi__)  // WASI maps no files: its reads are positional ones
  if (options.mapped && S_ISREG(info.st_mode)) {
    return detail::map_or_keep(std::move(file), *fd, static_cast<std::uint64_t>(info.st_size));
  }
#endif
  return file;
}

}  // namespace brackwater_dat
