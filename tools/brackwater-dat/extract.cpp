// extract: one file per entry, named by its hex id, into a folder. Conflicts
// are found before anything is written, damaged entries are named and left
// out, and nothing is ever written through a link planted in the folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "archive.hpp"
#include "commands.hpp"
#include "parallel.hpp"
#include "progress.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

namespace {

constexpr std::size_t kConflictsShown = 5;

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

// True when `name` exists in `dir` as anything, a dangling link included.
bool exists_in(int dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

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

// Creates `name` in `dir` holding `bytes`; the name must not exist (O_EXCL),
// and a link is never followed (O_NOFOLLOW).
std::expected<void, IoError> create_new(int dir, const std::string& name,
                                        std::span<const std::uint8_t> bytes) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  const Descriptor file(fd);
  return write_all(file.get(), bytes);
}

// Writes `bytes` under `name` in `dir`, replacing whatever the name holds: the
// bytes go to a fresh file first, which is then renamed over the name. A
// rename replaces a link itself, never what it points at.
std::expected<void, IoError> replace(int dir, const std::string& name,
                                     std::span<const std::uint8_t> bytes) {
  const std::string partial = "." + name + ".partial";
  ::unlinkat(dir, partial.c_str(), 0);
  if (auto ok = create_new(dir, partial, bytes); !ok) return ok;
  if (::renameat(dir, partial.c_str(), dir, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, partial.c_str(), 0);
    return std::unexpected(IoError::from_os(error));
  }
  return {};
}

}  // namespace

int extract(Output& out, const std::filesystem::path& archive, const Extraction& x) {
  const auto database = open_archive(archive);
  if (!database) return 1;

  std::error_code made;
  std::filesystem::create_directories(x.out, made);
  const Descriptor dir(::open(x.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    const int error = made ? made.value() : errno;
    return fail(DatError(DatError::PathError{x.out, IoError::from_os(error)}).display());
  }

  const auto entries = sorted_entries(*database, x.type);
  if (!x.force && !x.skip_existing) {
    std::vector<std::string> conflicts;
    for (const DatFileEntry& entry : entries) {
      if (const auto name = utils::hex8(entry.id); exists_in(dir.get(), name)) {
        conflicts.push_back(name);
      }
    }
    if (!conflicts.empty()) {
      std::string shown;
      for (std::size_t i = 0; i < std::min(conflicts.size(), kConflictsShown); ++i) {
        shown += (i ? ", " : "") + conflicts[i];
      }
      if (conflicts.size() > kConflictsShown) shown += ", ...";
      return fail(std::to_string(conflicts.size()) + " of " + std::to_string(entries.size()) +
                  " files already exist in " + escape_controls(x.out.string()) + " (" + shown +
                  "); nothing written. --force replaces them, --skip-existing keeps them");
    }
  }

  // Each entry's outcome, kept by index so that the report comes out in id
  // order however the threads meet the entries.
  struct Outcome {
    bool written = false;
    bool kept = false;
    std::string damage;                  // why the strict read refused it
    std::optional<std::string> failure;  // a write that failed: the run stops
  };
  std::vector<Outcome> outcomes(entries.size());
  std::atomic<bool> stop = false;
  Progress progress(entries.size());
  auto work = [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
    if (stop) return;
    Outcome& outcome = outcomes[i];
    const std::uint32_t id = entries[i].id;
    const std::string name = utils::hex8(id);
    if (x.skip_existing && exists_in(dir.get(), name)) {
      outcome.kept = true;
      return progress.step(0);
    }
    auto read = database->get_file_exact(id, bytes);
    if (!read) {
      outcome.damage = describe(read.error(), /*with_file_id=*/false);
      if (x.lenient) read = database->get_file(id, bytes);
      if (!read) return progress.step(0);
    }
    const auto written =
        x.force ? replace(dir.get(), name, bytes) : create_new(dir.get(), name, bytes);
    if (!written) {
      outcome.failure = DatError(DatError::PathError{x.out / name, written.error()}).display();
      stop = true;
      return;
    }
    outcome.written = true;
    progress.step(bytes.size());
  };
  for_each_index(entries.size(), x.jobs, work, [&] { progress.tick(); });
  progress.finish();

  std::size_t extracted = 0;
  std::size_t damaged = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    if (outcome.failure) return fail(*outcome.failure);
    if (!outcome.damage.empty()) {
      ++damaged;
      fail(utils::hex8(entries[i].id) + ": " + outcome.damage);
    }
    extracted += outcome.written ? 1 : 0;
    kept += outcome.kept ? 1 : 0;
  }
  char size[32];
  std::snprintf(size, sizeof size, " (%.1f MiB)",
                static_cast<double>(progress.bytes()) / (1 << 20));
  std::string line = "extracted " + std::to_string(extracted) + " files" + size + " to " +
                     escape_controls(x.out.string());
  if (kept != 0) line += ", kept " + std::to_string(kept) + " existing";
  if (damaged != 0) line += ", " + std::to_string(damaged) + " damaged";
  out.line(line);
  return damaged == 0 ? 0 : 1;
}

}  // namespace brackwater_tool
