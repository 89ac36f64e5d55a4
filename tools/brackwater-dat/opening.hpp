#pragma once
// Finding and opening the archive a command works on, with the library's
// one-line diagnosis when it does not open.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "brackwater_dat/database.hpp"

namespace brackwater_tool {

/// The archive used when none is given: `BRACKWATER_PORTAL_DAT` when it names
/// something, else `portal.dat` in the working directory, else the library's
/// own default place. When none exists, the line that says so (naming the
/// variable when it is set to something that does not exist).
std::expected<std::filesystem::path, std::string> default_archive();

/// Opens `archive`. On failure prints the library's diagnosis of the path in
/// one line and returns nothing. When the archive opens but its magic is not
/// the one callers recognise, prints the library's warning and goes on.
std::optional<brackwater_dat::DatDatabase> open_archive(const std::filesystem::path& archive);

}  // namespace brackwater_tool
