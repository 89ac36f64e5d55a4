#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "commands.hpp"
#include "common.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

namespace {

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// Creates `name` inside the open directory `dir`. A symbolic link planted
// under that name is never followed: without --force the name must not exist
// at all (O_EXCL), with --force an existing regular file is truncated but a
// link is refused (O_NOFOLLOW).
std::expected<void, IoError> write_file(int dir, const std::string& name,
                                        std::span<const std::uint8_t> bytes, bool force) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (force ? O_TRUNC : O_EXCL);
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  const Descriptor file(fd);
  return write_all(file.get(), bytes);
}

class Progress {
 public:
  Progress(std::size_t total, bool on_terminal) : total_(total), on_terminal_(on_terminal) {}

  void step(std::size_t bytes) {
    ++done_;
    bytes_ += bytes;
    if (!on_terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done_ != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 30;
    const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done_ / total_);
    std::fprintf(stderr, "\r[%-*s] %zu/%zu entries, %.1f MiB, %.1f MiB/s", kWidth,
                 std::string(static_cast<std::size_t>(filled), '#').c_str(), done_, total_,
                 mib(bytes_), mib(bytes_) / seconds());
    if (done_ == total_) std::fputc('\n', stderr);
  }

  void summary(const std::filesystem::path& out) const {
    std::printf("extracted %zu files (%.1f MiB) to %s in %.2f s\n", done_, mib(bytes_), out.c_str(),
                seconds());
  }

 private:
  static double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }
  double seconds() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    return std::max(elapsed.count(), 1e-6);
  }

  std::size_t total_;
  bool on_terminal_;
  std::size_t done_ = 0;
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int extract(const std::filesystem::path& archive, const std::filesystem::path& out,
            const std::optional<std::string>& type_name, bool force) {
  std::optional<DatFileType> type;
  if (type_name) {
    type = parse_type(*type_name);
    if (!type) return fail("unknown file type '" + *type_name + "'");
  }
  const auto database = open_archive(archive);
  if (!database) return 1;

  if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(DatError(DatError::PathError{out, IoError::from_os(errno)}).display());
  }
  const Descriptor dir(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return fail(DatError(DatError::PathError{out, IoError::from_os(errno)}).display());

  const auto entries = sorted_entries(*database, type);
  Progress progress(entries.size(), ::isatty(STDERR_FILENO) == 1);
  for (const DatFileEntry& entry : entries) {
    const auto bytes = database->get_file(entry.id);
    if (!bytes) return fail(utils::hex8(entry.id) + ": " + bytes.error().display());
    const std::string name = utils::hex8(entry.id);
    if (auto ok = write_file(dir.get(), name, *bytes, force); !ok) {
      return fail(DatError(DatError::PathError{out / name, ok.error()}).display());
    }
    progress.step(bytes->size());
  }
  progress.summary(out);
  return 0;
}

}  // namespace brackwater_tool
