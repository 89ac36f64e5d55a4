#pragma once
/// The OS error numbers the library itself gives meaning to.
///
/// A `FileIo` reports failures as the platform's own numbers: `errno` values
/// on POSIX systems, system error codes (`GetLastError`) on Windows. These
/// names say which number plays which part on the platform being built for.

#ifndef _WIN32
#include <cerrno>
#endif

namespace brackwater_dat::os_error {

#ifdef _WIN32
/// A read that was cancelled before it finished (ERROR_OPERATION_ABORTED) and
/// is tried again, as POSIX retries a read a signal interrupted.
inline constexpr int interrupted = 995;
/// No such file (ERROR_FILE_NOT_FOUND).
inline constexpr int not_found = 2;
/// No such folder on the way to the file (ERROR_PATH_NOT_FOUND).
inline constexpr int path_not_found = 3;
/// Access denied (ERROR_ACCESS_DENIED).
inline constexpr int access_denied = 5;
/// A device-level read failure (ERROR_IO_DEVICE).
inline constexpr int io_failure = 1117;
/// A path that names something that cannot be read as a file (ERROR_NOT_SUPPORTED).
inline constexpr int not_a_file = 50;
#else
inline constexpr int interrupted = EINTR;
inline constexpr int not_found = ENOENT;
inline constexpr int path_not_found = ENOENT;
inline constexpr int access_denied = EACCES;
inline constexpr int io_failure = EIO;
inline constexpr int not_a_file = ENXIO;
#endif

}  // namespace brackwater_dat::os_error
