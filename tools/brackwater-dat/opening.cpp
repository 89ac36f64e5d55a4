#include "opening.hpp"

#include <cstdlib>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/utils.hpp"
#include "output.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

std::expected<std::filesystem::path, std::string> default_archive() {
  // Anything but the library's default place came from the variable.
  const auto from_library = utils::get_portal_dat_path();
  if (from_library && *from_library != utils::default_portal_dat_path()) return *from_library;
  std::error_code ignored;
  if (std::filesystem::exists("portal.dat", ignored)) return std::filesystem::path("portal.dat");
  if (from_library) return *from_library;
  if (const char* named = std::getenv("BRACKWATER_PORTAL_DAT"); named != nullptr && *named) {
    return std::unexpected("no archive given, and BRACKWATER_PORTAL_DAT names " +
                           escape_controls(named) + ", which does not exist");
  }
  return std::unexpected(
      "no archive given, and none found (set BRACKWATER_PORTAL_DAT, put portal.dat in the "
      "working directory, or pass ARCHIVE)");
}

namespace {

// What a face prints of an opening: the refusal, or each warning.
std::optional<Archive> reported(std::expected<Archive, OpenDiagnosis> opened) {
  if (!opened) {
    fail(escape_controls(opened.error().text));
    return std::nullopt;
  }
  for (const std::string& warning : opened->warnings()) warn(escape_controls(warning));
  return std::move(*opened);
}

}  // namespace

std::optional<Archive> open_archive(const std::filesystem::path& archive, Salvage salvage) {
  return reported(Archive::open(archive, {.salvage = salvage}));
}

std::optional<std::vector<Archive>> open_archives(
    const std::vector<std::filesystem::path>& archives, Salvage salvage) {
  if (archives.empty()) return std::vector<Archive>{};  // a fan-out of none runs one
  std::vector<std::optional<std::expected<Archive, OpenDiagnosis>>> tried(archives.size());
  fan_out(archives.size(), [&](std::size_t k, const StopToken&) {
    tried[k].emplace(Archive::open(archives[k], {.salvage = salvage}));
  });
  std::vector<Archive> out;
  out.reserve(archives.size());
  for (std::size_t k = 0; k < archives.size(); ++k) {
    auto database = reported(std::move(*tried[k]));
    if (!database) return std::nullopt;
    out.push_back(std::move(*database));
  }
  return out;
}

}  // namespace brackwater_tool
