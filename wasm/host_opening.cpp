#include "host_opening.hpp"

#include "host_file.hpp"

namespace brackwater_wasm {

using brackwater_dat::DatDatabase;
using brackwater_dat::FileKind;

std::expected<HostOpened, HostRefusal> open_host_archive(std::uint32_t file, std::uint32_t kind,
                                                         std::string_view name) {
  const FileKind what =
      kind <= static_cast<std::uint32_t>(FileKind::Unknown) ? static_cast<FileKind>(kind)
                                                            : FileKind::Other;
  if (const auto why = brackwater_dat::not_a_file(what)) {
    return std::unexpected(HostRefusal{"PathError", std::string(name) + ": " + std::string(*why)});
  }
  auto database = DatDatabase::open(host_file(file));
  if (!database) {
    auto again = host_file(file);
    const auto diagnosis =
        brackwater_dat::diagnose_open_failure(name, what, again.get(), database.error());
    return std::unexpected(
        HostRefusal{std::string(to_string(database.error().kind())), diagnosis.text});
  }
  if (const auto refused = brackwater_dat::refuse_opened(name, what, database->header())) {
    return std::unexpected(HostRefusal{"NotArchive", refused->text});
  }
  auto warning = brackwater_dat::magic_warning(name, database->header());
  return HostOpened{std::move(*database), std::move(warning)};
}

}  // namespace brackwater_wasm
