// mount: the archive as a read-only folder (FUSE 3), for every tool people
// already use. One open handle serves FUSE's worker threads. Files are not
// opened through FUSE at all (the kernel opens them itself, keeping their
// pages cached, since the archive does not change under a mount): a file's
// bytes are read, strictly as cat reads them, when the kernel first asks for
// a piece of them, and a damaged file's reads fail with EIO.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive_tree.hpp"
#include "command.hpp"
#include "damage_log.hpp"
#include "opening.hpp"
#include "recent_files.hpp"

namespace brackwater_tool {
namespace {

// Attributes and names never change under a mount: the kernel may keep them.
constexpr double kKeepForSeconds = 86400;

// Files read in more than one piece are kept while their pieces are asked for.
constexpr std::size_t kRecentBytes = std::size_t{64} << 20;

struct Mounted {
  ArchiveTree tree;
  RecentFiles recent{kRecentBytes};
  bool no_open = false;  // the kernel opens files itself (set once, at init)
  // Made once the process has gone to the background (a fork leaves threads behind).
  std::optional<DamageLog> log;

  // A damaged file's line, once a file, on a thread of the log's own.
  void report(const char* path, const ArchiveTree::Node& node, const std::string& why) {
    log->report(ArchiveTree::inode(node), std::string(path) + ": " + why);
  }
};

Mounted& mounted() {
  return *static_cast<Mounted*>(fuse_get_context()->private_data);
}

void* init(fuse_conn_info* connection, fuse_config* config) {
  // Plain READDIR: names and types, which is all `find` and `ls` need, instead
  // of READDIRPLUS, which would have every entry's attributes (and size) found.
  connection->want &= ~FUSE_CAP_READDIRPLUS;
  // No OPEN and RELEASE a file: `open` answers ENOSYS once, and from then on
  // the kernel opens files itself and keeps their cached pages. Reading a
  // folder full of small files then takes one request a file (its LOOKUP and
  // its first READ), and a second pass none.
  auto& m = mounted();
  m.no_open = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  if (m.no_open) connection->want |= FUSE_CAP_NO_OPEN_SUPPORT;
  config->use_ino = 1;
  config->entry_timeout = kKeepForSeconds;
  config->attr_timeout = kKeepForSeconds;
  config->negative_timeout = kKeepForSeconds;
  config->kernel_cache = 1;
  return fuse_get_context()->private_data;
}

// A damaged file fails here with EIO, as a damaged inode does on a disk: it
// is listed, but nothing can open, map or read it as if it were whole.
int getattr(const char* path, struct stat* st, fuse_file_info*) {
  auto& m = mounted();
  const auto node = m.tree.lookup(path);
  if (!node) return -ENOENT;
  const auto attributes = m.tree.attributes(*node);
  if (!attributes) {
    m.report(path, *node, attributes.error());
    return -EIO;
  }
  *st = *attributes;
  return 0;
}

// A folder's names from `offset` on, as many as the kernel's buffer takes:
// each name carries the offset of the next, so a listing of any length is
// served a request at a time, in the order the tree gives.
int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
            fuse_readdir_flags) {
  auto& m = mounted();
  const auto node = m.tree.lookup(path);
  if (!node) return -ENOENT;
  if (node->kind != ArchiveTree::Node::Kind::Root &&
      node->kind != ArchiveTree::Node::Kind::Folder) {
    return -ENOTDIR;
  }
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  // Offsets 1 and 2 follow "." and ".."; 3 + i follows the folder's name i.
  if (offset < 1 && fill(buffer, ".", nullptr, 1, none) != 0) return 0;
  if (offset < 2 && fill(buffer, "..", nullptr, 2, none) != 0) return 0;
  const std::size_t count = m.tree.child_count(*node);
  for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(offset, 2) - 2); i < count; ++i) {
    const auto [name, child] = m.tree.child(*node, i);
    // The type of each name, so that `find -type f` need not ask for attributes.
    struct stat st {};
    st.st_mode = child.kind == ArchiveTree::Node::Kind::Folder ? S_IFDIR : S_IFREG;
    st.st_ino = ArchiveTree::inode(child);
    if (fill(buffer, name.c_str(), &st, static_cast<off_t>(3 + i), none) != 0) break;
  }
  return 0;
}

int open(const char* path, fuse_file_info* info) {
  auto& m = mounted();
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const auto node = m.tree.lookup(path);
  if (!node) return -ENOENT;
  if (node->kind != ArchiveTree::Node::Kind::File && node->kind != ArchiveTree::Node::Kind::Json) {
    return -EISDIR;
  }
  // Where the kernel cannot open files itself, each open is answered here.
  info->keep_cache = 1;
  return m.no_open ? -ENOSYS : 0;
}

// The bytes of the file `node`: kept ones, or read now (and kept when the
// kernel will ask for more than this first piece).
std::expected<RecentFiles::Bytes, std::string> bytes_of(Mounted& m, const ArchiveTree::Node& node,
                                                        std::size_t piece) {
  const std::uint64_t key = ArchiveTree::inode(node);
  if (auto kept = m.recent.find(key)) return kept;
  auto read = m.tree.contents(node);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
  if (bytes->size() > piece) m.recent.keep(key, bytes);
  return bytes;
}

int read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
  auto& m = mounted();
  const auto node = m.tree.lookup(path);
  if (!node) return -ENOENT;
  const auto bytes = bytes_of(m, *node, size);
  if (!bytes) {
    m.report(path, *node, bytes.error());
    return -EIO;
  }
  const auto& file = **bytes;
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= file.size()) return 0;
  const std::size_t count = std::min(size, file.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, file.data() + offset, count);
  return static_cast<int>(count);
}

// Every change is refused: the archive is read-only.
int refuse_path(const char*) {
  return -EROFS;
}
int refuse_two(const char*, const char*) {
  return -EROFS;
}
int refuse_rename(const char*, const char*, unsigned) {
  return -EROFS;
}
int refuse_mode(const char*, mode_t) {
  return -EROFS;
}
int refuse_create(const char*, mode_t, fuse_file_info*) {
  return -EROFS;
}
int refuse_write(const char*, const char*, std::size_t, off_t, fuse_file_info*) {
  return -EROFS;
}
int refuse_truncate(const char*, off_t, fuse_file_info*) {
  return -EROFS;
}

std::optional<std::string> unusable_mount_point(const std::filesystem::path& point) {
  std::error_code error;
  const auto status = std::filesystem::status(point, error);
  if (!std::filesystem::exists(status)) return "does not exist";
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  if (!std::filesystem::is_empty(point, error) || error) return "is not empty";
  return std::nullopt;
}

class Mount final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("--lenient", lenient_, "serve what can be read of damaged entries");
    app.add_flag("-f,--foreground", foreground_,
                 "stay in front (SIGINT or SIGTERM unmounts); by default it goes to the "
                 "background once mounted; fusermount3 -u MOUNTPOINT ends it");
    app.add_option("-o", options_, "more FUSE mount options (comma-separated)")
        ->type_name("OPTIONS");
  }

  std::optional<Status> before_opening(const Invocation& in) override {
    const std::filesystem::path point = path_of_argument(in.word);
    if (const auto why = unusable_mount_point(point)) {
      return fail("cannot mount on " + printable(point) + ": it " + *why);
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      return fail("cannot mount: /dev/fuse is missing or not usable (" +
                  std::string(std::strerror(errno)) + ")");
    }
    return std::nullopt;
  }

  int run(Output& out, Invocation& in) override {
    const std::filesystem::path point = path_of_argument(in.word);
    const std::filesystem::path& archive = in.path();
    if (out.finish(0) != 0) return 1;
    struct stat archive_stat {};
    const std::time_t folder_time =
        ::stat(archive.c_str(), &archive_stat) == 0 ? archive_stat.st_mtime : 0;
    Mounted state{ArchiveTree(std::move(in.archive()), lenient_, folder_time)};

    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.read = read;
    operations.mkdir = refuse_mode;
    operations.unlink = refuse_path;
    operations.rmdir = refuse_path;
    operations.symlink = refuse_two;
    operations.rename = refuse_rename;
    operations.link = refuse_two;
    operations.chmod = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
    operations.truncate = refuse_truncate;
    operations.write = refuse_write;
    operations.create = refuse_create;

    // The archive's path goes in as the file system's name, escaped as libfuse
    // reads option strings (a comma or backslash of the path behind a
    // backslash): no character of it can become an option of its own.
    std::string mount_options = "ro,default_permissions,subtype=brackwater-dat";
    {
      char* escaped = nullptr;
      const std::string fsname = "fsname=" + printable(archive);
      if (fuse_opt_add_opt_escaped(&escaped, fsname.c_str()) != 0) {
        return fail("cannot mount: out of memory");
      }
      mount_options += ",";
      mount_options += escaped;
      std::free(escaped);
    }
    if (!options_.empty()) mount_options += "," + options_;
    std::vector<std::string> words = {"brackwater-dat", "-o", mount_options};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse* session = fuse_new(&args, &operations, sizeof operations, &state);
    fuse_opt_free_args(&args);  // fuse_new may have added to them
    if (session == nullptr)
      return fail("cannot mount: FUSE refused the options '" + mount_options + "'");
    const std::string where = point.string();
    if (fuse_mount(session, where.c_str()) != 0) {
      fuse_destroy(session);
      return fail("cannot mount on " + printable(point) + " (is FUSE allowed here?)");
    }
    if (!foreground_) {
      openlog("brackwater-dat", LOG_PID, LOG_USER);
      fuse_daemonize(0);
    }
    state.log.emplace(foreground_);
    fuse_set_signal_handlers(fuse_get_session(session));
    if (foreground_) {
      // Mounted, and SIGINT or SIGTERM unmounts from here on: a script that
      // waits for the mount waits for this line.
      out.line("Mounted " + printable(archive) + " on " + printable(point) +
               " (Ctrl-C or fusermount3 -u unmounts)");
      out.finish(0);
    }
    const int served = fuse_loop_mt(session, 0);
    fuse_remove_signal_handlers(fuse_get_session(session));
    fuse_unmount(session);
    fuse_destroy(session);
    // Ended by SIGINT or SIGTERM, the loop returns the signal's number.
    return served >= 0 ? 0 : 1;
  }

 private:
  bool lenient_ = false;
  bool foreground_ = false;
  std::string options_;
};

}  // namespace

std::unique_ptr<Command> make_mount() {
  return std::make_unique<Mount>();
}

}  // namespace brackwater_tool
