#include "../system.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "../portal_path.hpp"

namespace brackwater_dat::detail {

std::string os_message(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  return utils::detail::path_of_utf8(std::getenv(name));
}

}  // namespace brackwater_dat::detail
