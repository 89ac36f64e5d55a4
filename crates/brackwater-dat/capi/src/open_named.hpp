#pragma once
// How the C interface opens the archive its caller names: natively a path of
// this process (open_named.cpp); in WebAssembly a name its host resolves to a
// file of the host's (wasm/c_api_open.cpp).

#include <expected>
#include <functional>

#include "brackwater_dat/archive.hpp"

namespace brackwater_c {

struct NamedArchive {
  brackwater_dat::Archive archive;
  /// Called once the archive is closed: the host lets its file go (nothing
  /// natively, where the archive holds its own descriptor).
  std::function<void()> release;
};

std::expected<NamedArchive, brackwater_dat::OpenDiagnosis> open_named(const char* path);

}  // namespace brackwater_c
