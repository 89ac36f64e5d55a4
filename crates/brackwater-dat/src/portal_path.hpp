#pragma once
// The choice behind utils::get_portal_dat_path, with its inputs passed in.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brackwater_dat::utils::detail {

/// `value` (may be null) as a path when it is well-formed UTF-8; nothing otherwise.
std::optional<std::filesystem::path> path_of_utf8(const char* value);

#ifdef _WIN32
/// `value` (may be null) as a path when it is well-formed UTF-16 (no unpaired
/// surrogate); nothing otherwise.
std::optional<std::filesystem::path> path_of_utf16(const wchar_t* value);
#endif

/// `from_env` when it is given and exists, else `default_candidate` when it
/// exists, else nothing.
std::optional<std::filesystem::path> choose_portal_dat_path(
    const std::optional<std::filesystem::path>& from_env,
    const std::filesystem::path& default_candidate);

}  // namespace brackwater_dat::utils::detail
