#include "brackwater_dat/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<FileIo>, IoError> open_read_only(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return std::make_unique<PosixFile>(fd);
}

std::expected<void, IoError> read_exact_at(FileIo& file, std::span<std::uint8_t> into,
                                           std::uint64_t offset) {
  while (!into.empty()) {
    const auto got = file.pread(into, offset);
    if (!got) {
      if (got.error() == EINTR) continue;
      return std::unexpected(IoError::from_os(got.error()));
    }
    if (*got == 0) return std::unexpected(IoError::unexpected_eof());
    into = into.subspan(*got);
    offset += *got;
  }
  return {};
}

}  // namespace brackwater_dat
