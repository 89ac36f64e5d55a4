#include <sys/stat.h>

#include <cstdlib>

#include "brackwater_dat/utils.hpp"
#include "portal_path.hpp"
#include "text.hpp"

namespace brackwater_dat::utils {
namespace detail {

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> choose_portal_dat_path(
    const char* env_value, const std::filesystem::path& default_candidate) {
  if (env_value != nullptr && text::is_valid_utf8(env_value)) {
    std::filesystem::path from_env(env_value);
    if (path_exists(from_env)) return from_env;
  }
  if (path_exists(default_candidate)) return default_candidate;
  return std::nullopt;
}

}  // namespace detail

std::filesystem::path default_portal_dat_path() {
  return std::filesystem::path(BRACKWATER_DAT_SOURCE_DIR) / "../../" / "dats/portal.dat";
}

std::optional<std::filesystem::path> get_portal_dat_path() {
  return detail::choose_portal_dat_path(std::getenv("BRACKWATER_PORTAL_DAT"),
                                        default_portal_dat_path());
}

}  // namespace brackwater_dat::utils
