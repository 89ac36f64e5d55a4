#pragma once
// libfuse 3, loaded when `mount` runs (dlopen), not when the tool starts: on
// a machine without FUSE every other command runs, and mount says what is
// missing. The calls the mount makes, as one table of the library's own
// functions.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <expected>
#include <string>

namespace brackwater_tool {

struct FuseLibrary {
  decltype(&::fuse_req_userdata) req_userdata;
  decltype(&::fuse_reply_err) reply_err;
  decltype(&::fuse_reply_attr) reply_attr;
  decltype(&::fuse_reply_entry) reply_entry;
  decltype(&::fuse_reply_buf) reply_buf;
  decltype(&::fuse_reply_open) reply_open;
  decltype(&::fuse_add_direntry) add_direntry;
  decltype(&::fuse_opt_add_opt_escaped) opt_add_opt_escaped;
  decltype(&::fuse_opt_free_args) opt_free_args;
  decltype(&::fuse_session_new) session_new;
  decltype(&::fuse_session_mount) session_mount;
  decltype(&::fuse_session_unmount) session_unmount;
  decltype(&::fuse_session_destroy) session_destroy;
  decltype(&::fuse_session_exit) session_exit;
  decltype(&::fuse_daemonize) daemonize;
  decltype(&::fuse_set_signal_handlers) set_signal_handlers;
  decltype(&::fuse_remove_signal_handlers) remove_signal_handlers;
  decltype(&::fuse_loop_cfg_create) loop_cfg_create;
  decltype(&::fuse_loop_cfg_destroy) loop_cfg_destroy;
  int (*session_loop_mt)(fuse_session*, fuse_loop_config*);
};

/// The library, loaded once, on the first call (later calls give the same);
/// where it cannot be loaded, the line that says so: "cannot mount: FUSE 3
/// is not installed (libfuse3.so.3: cannot open shared object file: No such
/// file or directory); on Debian: apt install fuse3".
std::expected<const FuseLibrary*, std::string> fuse_library();

/// The loaded library; only after `fuse_library()` has given it.
inline const FuseLibrary& fuse_api() { return **fuse_library(); }

}  // namespace brackwater_tool
