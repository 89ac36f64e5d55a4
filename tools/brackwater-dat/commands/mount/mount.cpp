// mount: the archive as a read-only folder (FUSE 3), for every tool people
// already use; several archives (a client's folder) as a folder each. One
// open handle an archive serves FUSE's worker threads. Files are not
// opened through FUSE at all (the kernel opens them itself, keeping their
// pages cached, since the archive does not change under a mount): a file's
// bytes are read, strictly as cat reads them, when the kernel first asks for
// a piece of them, and a damaged file's reads fail with EIO.

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>

#include <CLI/CLI.hpp>

#include "archive_tree.hpp"
#include "mount_tree.hpp"
#include "command.hpp"
#include "damage_log.hpp"
#include "fuse_library.hpp"
#include "interrupt.hpp"
#include "opening.hpp"
#include "recent_files.hpp"

namespace brackwater_tool {
namespace {

// Attributes and names never change under a mount: the kernel may keep them.
constexpr double kKeepForSeconds = 86400;

// Files read in more than one piece are kept while their pieces are asked for.
constexpr std::size_t kRecentBytes = std::size_t{64} << 20;

struct Mounted {
  MountTree tree;
  RecentFiles recent{kRecentBytes};
  bool no_open = false;  // the kernel opens files itself (set once, at init)
  // Made once the process has gone to the background (a fork leaves threads behind).
  std::optional<DamageLog> log;

  // A damaged file's line, once a file, on a thread of the log's own.
  void report(const MountTree::Node& node, const std::string& why) {
    log->report(tree.inode(node), tree.path_of(node) + ": " + why);
  }
};

Mounted& mounted(fuse_req_t request) {
  return *static_cast<Mounted*>(fuse_api().req_userdata(request));
}

void init(void* data, fuse_conn_info* connection) {
  // Plain READDIR: names and types, which is all `find` and `ls` need, instead
  // of READDIRPLUS, which would have every entry's attributes (and size) found.
  connection->want &= ~FUSE_CAP_READDIRPLUS;
  // No OPEN and RELEASE a file: `open` answers ENOSYS once, and from then on
  // the kernel opens files itself and keeps their cached pages. Reading a
  // folder full of small files then takes one request a file (its LOOKUP and
  // its first READ), and a second pass none.
  auto& m = *static_cast<Mounted*>(data);
  m.no_open = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  if (m.no_open) connection->want |= FUSE_CAP_NO_OPEN_SUPPORT;
}

// A damaged file fails with EIO, as a damaged inode does on a disk: it is
// listed, but nothing can look it up, open, map or read it as if it were
// whole.
void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  auto& m = mounted(request);
  const auto node = m.tree.node_of(inode);
  if (!node) return static_cast<void>(fuse_api().reply_err(request, ENOENT));
  const auto attributes = m.tree.attributes(*node);
  if (!attributes) {
    m.report(*node, attributes.error());
    return static_cast<void>(fuse_api().reply_err(request, EIO));
  }
  fuse_api().reply_attr(request, &*attributes, kKeepForSeconds);
}

// A name in a folder: its inode and attributes, both kept by the kernel, or
// "no such name", which the kernel keeps too.
void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  auto& m = mounted(request);
  const auto folder = m.tree.node_of(parent);
  if (!folder) return static_cast<void>(fuse_api().reply_err(request, ENOENT));
  fuse_entry_param entry{};
  entry.entry_timeout = kKeepForSeconds;
  const auto node = m.tree.child_named(*folder, name);
  if (!node) return static_cast<void>(fuse_api().reply_entry(request, &entry));  // inode 0: none
  const auto attributes = m.tree.attributes(*node);
  if (!attributes) {
    m.report(*node, attributes.error());
    return static_cast<void>(fuse_api().reply_err(request, EIO));
  }
  entry.ino = m.tree.inode(*node);
  entry.attr = *attributes;
  entry.attr_timeout = kKeepForSeconds;
  fuse_api().reply_entry(request, &entry);
}

// A folder's names from `offset` on, as many as the kernel's buffer takes:
// each name carries the offset of the next, so a listing of any length is
// served a request at a time, in the order the tree gives.
void readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
             fuse_file_info*) {
  auto& m = mounted(request);
  const auto node = m.tree.node_of(inode);
  if (!node) return static_cast<void>(fuse_api().reply_err(request, ENOENT));
  if (!node->is_folder()) return static_cast<void>(fuse_api().reply_err(request, ENOTDIR));
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // Whether the name fitted; the type of each, so that `find -type f` need
  // not ask for attributes.
  const auto add = [&](const char* name, std::uint64_t number, bool folder, off_t next) {
    struct stat st {};
    st.st_mode = folder ? S_IFDIR : S_IFREG;
    st.st_ino = number;
    const std::size_t wanted =
        fuse_api().add_direntry(request, buffer.data() + used, size - used, name, &st, next);
    if (wanted > size - used) return false;
    used += wanted;
    return true;
  };
  // Offsets 1 and 2 follow "." and ".." (the root, for every folder); 3 + i
  // follows the folder's name i.
  const bool full =
      (offset < 1 && !add(".", inode, true, 1)) || (offset < 2 && !add("..", 1, true, 2));
  const std::size_t count = full ? 0 : m.tree.child_count(*node);
  for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(offset, 2) - 2); i < count; ++i) {
    const auto [name, child] = m.tree.child(*node, i);
    if (!add(name.c_str(), m.tree.inode(child), child.is_folder(), static_cast<off_t>(3 + i))) {
      break;
    }
  }
  fuse_api().reply_buf(request, buffer.data(), used);
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  auto& m = mounted(request);
  if ((info->flags & O_ACCMODE) != O_RDONLY)
    return static_cast<void>(fuse_api().reply_err(request, EROFS));
  const auto node = m.tree.node_of(inode);
  if (!node) return static_cast<void>(fuse_api().reply_err(request, ENOENT));
  if (node->is_folder()) return static_cast<void>(fuse_api().reply_err(request, EISDIR));
  // Where the kernel cannot open files itself, each open is answered here.
  if (m.no_open) return static_cast<void>(fuse_api().reply_err(request, ENOSYS));
  info->keep_cache = 1;
  fuse_api().reply_open(request, info);
}

// The bytes of the file `node`: kept ones, or read now (and kept when the
// kernel will ask for more than this first piece).
std::expected<RecentFiles::Bytes, std::string> bytes_of(Mounted& m, const MountTree::Node& node,
                                                        std::size_t piece) {
  const std::uint64_t key = m.tree.inode(node);
  if (auto kept = m.recent.find(key)) return kept;
  auto read = m.tree.contents(node);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
  if (bytes->size() > piece) m.recent.keep(key, bytes);
  return bytes;
}

void read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info*) {
  auto& m = mounted(request);
  const auto node = m.tree.node_of(inode);
  if (!node) return static_cast<void>(fuse_api().reply_err(request, ENOENT));
  if (offset < 0) return static_cast<void>(fuse_api().reply_buf(request, nullptr, 0));
  // A large stored file: the blocks that hold this piece, not the whole file.
  if (const auto ranged = m.tree.read_range(*node, static_cast<std::uint64_t>(offset), size)) {
    if (!*ranged) {
      m.report(*node, ranged->error());
      return static_cast<void>(fuse_api().reply_err(request, EIO));
    }
    const std::vector<std::uint8_t>& piece = **ranged;
    return static_cast<void>(
        fuse_api().reply_buf(request, reinterpret_cast<const char*>(piece.data()), piece.size()));
  }
  const auto bytes = bytes_of(m, *node, size);
  if (!bytes) {
    m.report(*node, bytes.error());
    return static_cast<void>(fuse_api().reply_err(request, EIO));
  }
  const auto& file = **bytes;
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= file.size()) {
    return static_cast<void>(fuse_api().reply_buf(request, nullptr, 0));
  }
  const std::size_t count = std::min(size, file.size() - static_cast<std::size_t>(offset));
  fuse_api().reply_buf(request, reinterpret_cast<const char*>(file.data()) + offset, count);
}

// Every change is refused: the archive is read-only.
void refuse(fuse_req_t request) {
  fuse_api().reply_err(request, EROFS);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.init = init;
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.setattr = [](fuse_req_t r, fuse_ino_t, struct stat*, int, fuse_file_info*) { refuse(r); };
  ops.mknod = [](fuse_req_t r, fuse_ino_t, const char*, mode_t, dev_t) { refuse(r); };
  ops.mkdir = [](fuse_req_t r, fuse_ino_t, const char*, mode_t) { refuse(r); };
  ops.unlink = [](fuse_req_t r, fuse_ino_t, const char*) { refuse(r); };
  ops.rmdir = [](fuse_req_t r, fuse_ino_t, const char*) { refuse(r); };
  ops.symlink = [](fuse_req_t r, const char*, fuse_ino_t, const char*) { refuse(r); };
  ops.rename = [](fuse_req_t r, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) {
    refuse(r);
  };
  ops.link = [](fuse_req_t r, fuse_ino_t, fuse_ino_t, const char*) { refuse(r); };
  ops.write = [](fuse_req_t r, fuse_ino_t, const char*, std::size_t, off_t, fuse_file_info*) {
    refuse(r);
  };
  ops.create = [](fuse_req_t r, fuse_ino_t, const char*, mode_t, fuse_file_info*) { refuse(r); };
  return ops;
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
    if (const auto fuse = fuse_library(); !fuse) return fail(fuse.error());
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      return fail("cannot mount: /dev/fuse is missing or not usable (" +
                  std::string(std::strerror(errno)) + ")");
    }
    return std::nullopt;
  }

  int run(Output& out, Invocation& in) override {
    const std::filesystem::path point = path_of_argument(in.word);
    if (out.finish(0) != 0) return 1;
    // Each archive's folders are dated by its file; the root of several by
    // the newest of them.
    std::vector<MountTree::Shown> shown;
    std::time_t newest = 0;
    for (std::size_t k = 0; k < in.archives.size(); ++k) {
      struct stat archive_stat {};
      const std::time_t time =
          ::stat(in.paths[k].c_str(), &archive_stat) == 0 ? archive_stat.st_mtime : 0;
      newest = std::max(newest, time);
      shown.push_back({in.paths[k].filename().string(),
                       std::make_unique<ArchiveTree>(std::move(in.archives[k]), lenient_, time)});
    }
    Mounted state{MountTree(std::move(shown), newest)};
    // What `mount` says it mounted: the archive, or each with its kind.
    std::string mounted = printable(in.path());
    if (in.archives.size() > 1) {
      mounted.clear();
      for (std::size_t k = 0; k < state.tree.archive_count(); ++k) {
        mounted += (k == 0 ? "" : ", ") +
                   named_with_kind(in.paths[k], state.tree.tree(k).archive().kind());
        // A name that repeats is shown under another.
        if (state.tree.name(k) != in.paths[k].filename().string()) {
          mounted += " as " + state.tree.name(k);
        }
      }
    }

    // The archive's path goes in as the file system's name, escaped as libfuse
    // reads option strings (a comma or backslash of the path behind a
    // backslash): no character of it can become an option of its own.
    std::string mount_options = "ro,default_permissions,subtype=brackwater-dat";
    {
      char* escaped = nullptr;
      // Several archives: the folder of the first stands for them.
      std::filesystem::path named = in.path();
      if (in.archives.size() > 1) named = named.has_parent_path() ? named.parent_path() : ".";
      const std::string fsname = "fsname=" + printable(named);
      if (fuse_api().opt_add_opt_escaped(&escaped, fsname.c_str()) != 0) {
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
    const fuse_lowlevel_ops ops = operations();
    fuse_session* session = fuse_api().session_new(&args, &ops, sizeof ops, &state);
    fuse_api().opt_free_args(&args);  // the session may have added to them
    if (session == nullptr)
      return fail("cannot mount: FUSE refused the options '" + mount_options + "'");
    const std::string where = point.string();
    if (fuse_api().session_mount(session, where.c_str()) != 0) {
      fuse_api().session_destroy(session);
      return fail("cannot mount on " + printable(point) + " (is FUSE allowed here?)");
    }
    if (!foreground_) {
      openlog("brackwater-dat", LOG_PID, LOG_USER);
      if (fuse_api().daemonize(0) != 0) {
        fuse_api().session_unmount(session);
        fuse_api().session_destroy(session);
        return fail("cannot mount on " + printable(point) + ": could not go to the background");
      }
    }
    // SIGINT and SIGTERM go to a thread of their own, blocked in every other
    // (the damage log's and FUSE's threads start after this), which unmounts:
    // that ends the loop whatever its threads are doing, as fusermount3 -u
    // does. A handler that only marks the session as ending leaves the loop
    // waiting when the signal lands on a thread that is not the loop's.
    std::optional<Interrupts> interrupts(std::in_place);
    state.log.emplace(foreground_);
    // SIGHUP ends the loop; SIGPIPE is ignored. Without them the mount still
    // serves and still ends on SIGINT, SIGTERM or an unmount.
    if (fuse_api().set_signal_handlers(session) != 0) {
      state.log->report(~std::uint64_t{0},
                        "FUSE's signal handlers could not be set; SIGHUP is not taken");
    }
    std::once_flag unmounted;
    const auto unmount = [&] { std::call_once(unmounted, [&] { fuse_api().session_unmount(session); }); };
    int served = 0;
    {
      const std::stop_callback on_signal(interrupts->token(), [&] {
        fuse_api().session_exit(session);
        unmount();
      });
      if (foreground_) {
        // Mounted, and SIGINT or SIGTERM unmounts from here on: a script that
        // waits for the mount waits for this line.
        out.line("Mounted " + mounted + " on " + printable(point) +
                 " (Ctrl-C or fusermount3 -u unmounts)");
        out.finish(0);
      }
      fuse_loop_config* loop = fuse_api().loop_cfg_create();
      served = fuse_api().session_loop_mt(session, loop);
      fuse_api().loop_cfg_destroy(loop);
    }
    interrupts.reset();
    fuse_api().remove_signal_handlers(session);
    unmount();
    fuse_api().session_destroy(session);
    // Ended by a signal or an unmount, the loop returns 0 or the signal's
    // number; a failure, less than 0.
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
