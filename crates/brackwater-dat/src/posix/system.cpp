#include "../system.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../portal_path.hpp"
#include "brackwater_dat/diagnosis.hpp"

namespace brackwater_dat::detail {

std::string os_message(int code) {
  char buffer[256];
#if defined(__wasi__)
  // WASI's strerror_r is the XSI one: it fills `buffer`.
  if (::strerror_r(code, buffer, sizeof buffer) != 0) return "error " + std::to_string(code);
  return buffer;
#else
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
#endif
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace brackwater_dat::detail

namespace brackwater_dat {

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::Unknown;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(info.st_mode)) return FileKind::NamedPipe;
  if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
  return FileKind::Other;
}

}  // namespace brackwater_dat

namespace brackwater_dat::detail {

std::optional<std::filesystem::path> environment_path(const char* name) {
  return utils::detail::path_of_utf8(std::getenv(name));
}

}  // namespace brackwater_dat::detail
