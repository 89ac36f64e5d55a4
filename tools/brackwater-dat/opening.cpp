#include "opening.hpp"

#include <cstdlib>

#include "brackwater_dat/diagnosis.hpp"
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

// What `open_archive` does once the first try at opening has been made.
std::optional<DatDatabase> finish_opening(const std::filesystem::path& archive, Salvage salvage,
                                          std::expected<DatDatabase, DatError> database) {
  if (!database) {
    const OpenDiagnosis diagnosis = diagnose_open_failure(archive, database.error());
    using Kind = OpenDiagnosis::Kind;
    const bool salvaged = (salvage == Salvage::CutShort && diagnosis.kind == Kind::Truncated) ||
                          (salvage == Salvage::Damaged &&
                           (diagnosis.kind == Kind::Truncated || diagnosis.kind == Kind::Damaged));
    if (salvaged) database = DatDatabase::open(archive, {.salvage = true});
    if (!database) {
      fail(escape_controls(diagnosis.text));
      return std::nullopt;
    }
  }
  if (const auto& lost = database->lost_nodes(); !lost.empty()) {
    const std::string name = escape_controls(printable(archive));
    const DatHeader& header = database->header();
    if (header.file_size > database->file_length()) {
      warn(name + ": truncated: the header says " + std::to_string(header.file_size) +
           " bytes, the file has " + std::to_string(database->file_length()) + " (" +
           std::to_string(header.file_size - database->file_length()) + " missing)");
    }
    warn(name + ": " + std::to_string(lost.size()) +
         (lost.size() == 1 ? " directory node" : " directory nodes") +
         " cannot be read; reading the " + std::to_string(database->directory().size()) +
         " entries the others hold");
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

}  // namespace

std::optional<DatDatabase> open_archive(const std::filesystem::path& archive, Salvage salvage) {
  return finish_opening(archive, salvage, DatDatabase::open(archive));
}

std::optional<std::vector<DatDatabase>> open_archives(
    const std::vector<std::filesystem::path>& archives, Salvage salvage) {
  if (archives.empty()) return std::vector<DatDatabase>{};  // a fan-out of none runs one
  std::vector<std::optional<std::expected<DatDatabase, DatError>>> tried(archives.size());
  fan_out(archives.size(),
          [&](std::size_t k, const StopToken&) { tried[k].emplace(DatDatabase::open(archives[k])); });
  std::vector<DatDatabase> out;
  out.reserve(archives.size());
  for (std::size_t k = 0; k < archives.size(); ++k) {
    auto database = finish_opening(archives[k], salvage, std::move(*tried[k]));
    if (!database) return std::nullopt;
    out.push_back(std::move(*database));
  }
  return out;
}

}  // namespace brackwater_tool
