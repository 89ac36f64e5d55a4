/*
 * Finds which archive to read and opens one or several, printing refusals and warnings as it goes.
 * Opening several runs in parallel, but the results are reported afterwards on the calling thread,
 * in the order the paths were given. Text that may come from outside is escaped before it is
 * printed or returned in an error.
 */
#include "opening.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/utils.hpp"
#include "output.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

// Tries in turn the path from the variable, portal.dat in the working directory, and the library's
// default place. The library's answer is therefore looked at twice, and portal.dat comes between.
std::expected<std::filesystem::path, std::string> default_archive() {
  // Anything but the library's default place came from the variable.
  const auto from_library = utils::get_portal_dat_path();
  if (from_library && *from_library != utils::default_portal_dat_path()) return *from_library;
  std::error_code ignored;
  if (std::filesystem::exists("portal.dat", ignored)) return std::filesystem::path("portal.dat");
  if (from_library) return *from_library;
  // Reached only when nothing was found. An empty variable counts as unset and gets the general
  // message.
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

// On success `archives` is cut down to the paths that opened, so that it matches the result index
// by index. After nullopt some of its paths may have been moved from, so it should not be used
// again.
std::optional<std::vector<Archive>> open_archives(std::vector<std::filesystem::path>& archives,
                                                  Salvage salvage,
                                                  const std::vector<bool>& may_leave_out) {
  if (archives.empty()) return std::vector<Archive>{};  // a fan-out of none runs one
  // The optional lets the slots exist before there is a result. Each task fills only its own slot,
  // so they need no lock.
  std::vector<std::optional<std::expected<Archive, OpenDiagnosis>>> tried(archives.size());
  fan_out(archives.size(), [&](std::size_t k, const StopToken&) {
    tried[k].emplace(Archive::open(archives[k], {.salvage = salvage}));
  });
  std::vector<Archive> out;
  std::vector<std::filesystem::path> opened;
  out.reserve(archives.size());
  for (std::size_t k = 0; k < archives.size(); ++k) {
    // An index past the end of `may_leave_out` counts as false, so an empty vector makes every
    // archive required.
    if (!*tried[k] && k < may_leave_out.size() && may_leave_out[k]) {
      warn(escape_controls(tried[k]->error().text) + "; left out");
      continue;
    }
    auto database = reported(std::move(*tried[k]));
    if (!database) return std::nullopt;
    out.push_back(std::move(*database));
    opened.push_back(std::move(archives[k]));
  }
  // At least one path was given, so an empty result means that each was left out with a warning.
  if (out.empty()) {
    fail("none of the archives found opens");
    return std::nullopt;
  }
  archives = std::move(opened);
  return out;
}

std::string named_with_kind(const std::filesystem::path& path, DatKind kind) {
  return printable(path) + " (" + std::string(to_string(kind)) + ")";
}

std::expected<std::vector<std::filesystem::path>, std::string> archives_in_folder(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // `increment` reports through `error` instead of throwing, and the test after the loop tells a
  // failed read from a folder that simply ended.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string extension = it->path().extension().string();
    // Makes PORTAL.DAT count as well. The unsigned char parameter matters, as tolower is undefined
    // for negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Kept apart from `error`, so that an entry whose type cannot be read is skipped without
    // ending the listing.
    std::error_code ignored;
    if (extension == ".dat" && it->is_regular_file(ignored)) found.push_back(it->path());
  }
  if (error) {
    return std::unexpected("cannot read the folder " + printable(folder) + ": " +
                           escape_controls(error.message()));
  }
  if (found.empty()) {
    return std::unexpected("no archive (a .dat file) in the folder " + printable(folder));
  }
  // Directory iteration has no set order; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace brackwater_tool
