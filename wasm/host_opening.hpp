#pragma once
// Opening an archive the host names, as the tool opens a path: what cannot be
// an archive for what it is (a folder, a named pipe) refused unread, what
// does not open diagnosed from the file itself, and what opens refused where
// no person could mean it, each in the line the tool prints.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/diagnosis.hpp"

namespace brackwater_wasm {

struct HostOpened {
  brackwater_dat::Archive archive;
  /// The magic warning, when the archive's magic is not the recognised one.
  std::optional<std::string> warning;
};

struct HostRefusal {
  std::string kind;  ///< the library's name for the error, or "NotArchive"
  std::string message;
};

/// Opens the host's file `file`, which the host calls `name` and found to be
/// of `kind` (a `brackwater_dat::FileKind` as its number; the file is not
/// read where its kind refuses it).
std::expected<HostOpened, HostRefusal> open_host_archive(std::uint32_t file, std::uint32_t kind,
                                                         std::string_view name);

}  // namespace brackwater_wasm
