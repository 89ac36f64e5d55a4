#pragma once
// What the library asks of the operating system beyond reading a file: error
// texts, whether a path exists, and environment variables. One implementation
// per platform (posix/, windows/).

#include <filesystem>
#include <optional>
#include <string>

namespace brackwater_dat::detail {

/// The system's text for OS error number `code`, as UTF-8.
std::string os_message(int code);

/// True when a metadata query of `path`, following symbolic links, succeeds.
bool path_exists(const std::filesystem::path& path);

/// The CPUs this process may run on: those of its affinity mask (as `nproc`
/// counts them), and no more than its control group's CPU quota allows
/// (rounded up); the hardware's threads where neither can be read. At least 1.
unsigned usable_cpus();

/// The value of environment variable `name` as a path; nothing when it is
/// unset or not well-formed text in the platform's encoding (UTF-8 bytes on
/// POSIX, UTF-16 on Windows).
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace brackwater_dat::detail
