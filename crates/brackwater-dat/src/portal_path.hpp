#pragma once
// The choice behind utils::get_portal_dat_path, with its inputs passed in.

#include <filesystem>
#include <optional>

namespace brackwater_dat::utils::detail {

/// True when a metadata query of `path`, following symbolic links, succeeds.
bool path_exists(const std::filesystem::path& path);

/// `env_value` (may be null) when it is valid UTF-8 and exists, else
/// `default_candidate` when it exists, else nothing.
std::optional<std::filesystem::path> choose_portal_dat_path(
    const char* env_value, const std::filesystem::path& default_candidate);

}  // namespace brackwater_dat::utils::detail
