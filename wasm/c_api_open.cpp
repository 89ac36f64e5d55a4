// The C interface's `bw_open` inside the module: the host resolves the name
// to a file of its own (Node opens the path; another host what it holds by
// that name), which the module then reads as it reads every host file.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_file.hpp"
#include "open_named.hpp"

// Resolves `name` (UTF-8, `size` bytes): the host's file number for it (at
// least 1), 0 for a name of a kind that is not opened (a folder, a named
// pipe), or a negative errno; its kind (a `FileKind`) at `kind` either way.
extern "C" __attribute__((import_module("brackwater"), import_name("open"))) std::int32_t
brackwater_host_open(const char* name, std::uint32_t size, std::uint32_t* kind);
// The module is done with file `file`.
extern "C" __attribute__((import_module("brackwater"), import_name("close"))) void
brackwater_host_close(std::uint32_t file);

namespace brackwater_c {

using brackwater_dat::FileKind;
using brackwater_dat::OpenDiagnosis;

std::expected<NamedArchive, OpenDiagnosis> open_named(const char* path) {
  std::uint32_t kind = static_cast<std::uint32_t>(FileKind::Unknown);
  const std::int32_t file =
      brackwater_host_open(path, static_cast<std::uint32_t>(std::strlen(path)), &kind);
  if (file < 0) {
    // As a shell says it: "a.dat: No such file or directory".
    return std::unexpected(OpenDiagnosis{.kind = OpenDiagnosis::Kind::CannotOpen,
                                         .text = std::string(path) + ": " + std::strerror(-file),
                                         .os_code = -file,
                                         .path = path});
  }
  const FileKind what = kind <= static_cast<std::uint32_t>(FileKind::Unknown)
                            ? static_cast<FileKind>(kind)
                            : FileKind::Other;
  auto release = [file] {
    if (file > 0) brackwater_host_close(static_cast<std::uint32_t>(file));
  };
  // The library's one door, which refuses a folder or a pipe without reading it.
  auto opened = brackwater_dat::Archive::open(
      path, what, [&] { return brackwater_wasm::host_file(static_cast<std::uint32_t>(file)); });
  if (!opened) {
    release();
    return std::unexpected(std::move(opened.error()));
  }
  return NamedArchive{std::move(*opened), release};
}

}  // namespace brackwater_c
