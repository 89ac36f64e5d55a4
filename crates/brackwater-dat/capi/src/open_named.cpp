/*
 * Opens a path of this process, passing a failure's diagnosis on and leaving `release` empty on
 * success.
 */
#include "open_named.hpp"

#include <filesystem>

namespace brackwater_c {

std::expected<NamedArchive, brackwater_dat::OpenDiagnosis> open_named(const char* path) {
  auto opened = brackwater_dat::Archive::open(std::filesystem::path(path));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return NamedArchive{std::move(*opened), {}};
}

}  // namespace brackwater_c
