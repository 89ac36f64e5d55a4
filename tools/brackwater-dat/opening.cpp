#include "opening.hpp"

#include <cstdlib>

#include "brackwater_dat/diagnosis.hpp"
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

std::optional<DatDatabase> open_archive(const std::filesystem::path& archive) {
  auto database = DatDatabase::open(archive);
  if (!database) {
    fail(escape_controls(diagnose_open_failure(archive, database.error()).text));
    return std::nullopt;
  }
  if (const auto refused = refuse_opened(archive, database->header())) {
    fail(escape_controls(refused->text));
    return std::nullopt;
  }
  if (const auto warning = magic_warning(archive, database->header())) {
    warn(escape_controls(*warning));
  }
  return std::move(*database);
}

}  // namespace brackwater_tool
