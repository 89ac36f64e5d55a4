/*
 * Picks the portal archive's path from an environment variable or a fixed default, taking the
 * first that exists. Text from the environment is checked for well-formed encoding before it
 * becomes a path, and a malformed value counts as unset.
 */
#include "portal_path.hpp"

#include <cstring>
#include <string>

#include "brackwater_dat/utils.hpp"
#include "system.hpp"
#include "text.hpp"

namespace brackwater_dat::utils {
namespace detail {

std::optional<std::filesystem::path> path_of_utf8(const char* value) {
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  const std::string_view bytes(value);
  // The char8_t string makes the path read the bytes as UTF-8, whatever the platform's narrow
  // encoding.
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

#ifdef _WIN32
std::optional<std::filesystem::path> path_of_utf16(const wchar_t* value) {
  if (value == nullptr) return std::nullopt;
  const std::wstring_view units(value);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<char16_t>(units[i]);
    // A low surrogate that follows a high one is skipped below, so one met here has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {                     // needs a low one next
      if (i + 1 == units.size()) return std::nullopt;
      const auto next = static_cast<char16_t>(units[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
      // Steps over the pair's second half: D83D DE00 passes as one character.
      ++i;
    }
  }
  return std::filesystem::path(std::wstring(units));
}
#endif

std::optional<std::filesystem::path> choose_portal_dat_path(
    const std::optional<std::filesystem::path>& from_env,
    const std::filesystem::path& default_candidate) {
  // A variable naming a missing path falls through to the default without an error.
  if (from_env && brackwater_dat::detail::path_exists(*from_env)) return from_env;
  if (brackwater_dat::detail::path_exists(default_candidate)) return default_candidate;
  return std::nullopt;
}

}  // namespace detail

std::filesystem::path default_portal_dat_path() {
  return std::filesystem::path(BRACKWATER_DAT_SOURCE_DIR) / "../../" / "dats/portal.dat";
}

std::optional<std::filesystem::path> get_portal_dat_path() {
  return detail::choose_portal_dat_path(
      brackwater_dat::detail::environment_path("BRACKWATER_PORTAL_DAT"), default_portal_dat_path());
}

}  // namespace brackwater_dat::utils
