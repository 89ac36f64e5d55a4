/*
 * Opens libfuse 3 at run time and fills one static table with the addresses of its functions. The
 * first call to the public function runs the loader, and its outcome, table or error line, is kept
 * in a static: a failure is remembered like a success, and no later call tries again. Threads that
 * make the first call together wait for one load.
 */
#include "fuse_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace brackwater_tool {
namespace {

// Loads the table: the handle is kept for the process's life, as a library
// linked at start would be.
std::expected<const FuseLibrary*, std::string> load() {
  void* handle = ::dlopen("libfuse3.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message as it hands it over, so it is called once and the result kept.
    const char* why = ::dlerror();
    return std::unexpected("cannot mount: FUSE 3 is not installed (" +
                           std::string(why != nullptr ? why : "libfuse3.so.3 not found") +
                           "); on Debian: apt install fuse3");
  }
  static FuseLibrary table;
  std::string missing;
  // Casts each address to the type of the field it fills, and gathers the names not found, as "a,
  // b", so that one error line lists them all.
  const auto bind = [&](auto& function, const char* name) {
    void* found = ::dlsym(handle, name);
    if (found == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(found);
  };
  bind(table.req_userdata, "fuse_req_userdata");
  bind(table.reply_err, "fuse_reply_err");
  bind(table.reply_attr, "fuse_reply_attr");
  bind(table.reply_entry, "fuse_reply_entry");
  bind(table.reply_buf, "fuse_reply_buf");
  bind(table.reply_open, "fuse_reply_open");
  bind(table.add_direntry, "fuse_add_direntry");
  bind(table.opt_add_opt_escaped, "fuse_opt_add_opt_escaped");
  bind(table.opt_free_args, "fuse_opt_free_args");
  bind(table.session_new, "fuse_session_new");
  bind(table.session_mount, "fuse_session_mount");
  bind(table.session_unmount, "fuse_session_unmount");
  bind(table.session_destroy, "fuse_session_destroy");
  bind(table.session_exit, "fuse_session_exit");
  bind(table.daemonize, "fuse_daemonize");
  bind(table.set_signal_handlers, "fuse_set_signal_handlers");
  bind(table.remove_signal_handlers, "fuse_remove_signal_handlers");
  bind(table.loop_cfg_create, "fuse_loop_cfg_create");
  bind(table.loop_cfg_destroy, "fuse_loop_cfg_destroy");
  // The form that takes a fuse_loop_config is exported under this versioned name.
  bind(table.session_loop_mt, "fuse_session_loop_mt_312");
  // One missing name refuses the whole table, because callers use its pointers without testing
  // them.
  if (!missing.empty()) {
    return std::unexpected("cannot mount: the installed FUSE 3 is older than 3.12 (it lacks " +
                           missing + ")");
  }
  return &table;
}

}  // namespace

std::expected<const FuseLibrary*, std::string> fuse_library() {
  // Loaded once; the table is not changed after.
  static const std::expected<const FuseLibrary*, std::string> loaded = load();
  return loaded;
}

}  // namespace brackwater_tool
