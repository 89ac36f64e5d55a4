/*
 * Turns the host's file number and kind into an archive with its warnings joined in one text, or
 * into a refusal, making the reader only when the library calls for it.
 */
#include "host_opening.hpp"

#include "host_file.hpp"

#include "brackwater_dat/archive.hpp"

namespace brackwater_wasm {

using brackwater_dat::FileKind;

std::expected<HostOpened, HostRefusal> open_host_archive(std::uint32_t file, std::uint32_t kind,
                                                         std::string_view name) {
  // The number comes from outside the module, so one past `Unknown` is taken as `Other`.
  const FileKind what =
      kind <= static_cast<std::uint32_t>(FileKind::Unknown) ? static_cast<FileKind>(kind)
                                                            : FileKind::Other;
  // The library's one door; the error's kind is the reader's, where it gave one.
  auto opened = brackwater_dat::Archive::open(
      name, what, [&] { return host_file(file); }, brackwater_dat::Salvage::Never);
  if (!opened) {
    return std::unexpected(HostRefusal{std::string(kind_name(opened.error())), opened.error().text});
  }
  // Stays empty without warnings; lines "a" and "b" give "a\nb", with no line feed at either end.
  std::optional<std::string> warning;
  for (const std::string& line : opened->warnings()) {
    warning = warning ? *warning + "\n" + line : line;
  }
  // The warnings are read above, before the archive is moved from.
  return HostOpened{std::move(*opened), std::move(warning)};
}

}  // namespace brackwater_wasm
