#pragma once
// Finding and opening the archive a command works on, with the library's
// one-line diagnosis when it does not open.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brackwater_dat/archive.hpp"

namespace brackwater_tool {

/// The archive used when none is given: `BRACKWATER_PORTAL_DAT` when it names
/// something, else `portal.dat` in the working directory, else the library's
/// own default place. When none exists, the line that says so (naming the
/// variable when it is set to something that does not exist).
std::expected<std::filesystem::path, std::string> default_archive();

/// Opens `archive` by the library's one door (`brackwater_dat::Archive::open`):
/// on failure prints its diagnosis of the path in one line and returns
/// nothing; prints each of its warnings (a magic no caller recognises, what a
/// salvaging open left out) and goes on. Which archives that do not open are
/// opened again, salvaging, is `salvage`'s: never, those cut short, or also
/// those whose directory is damaged otherwise.
using brackwater_dat::Salvage;

/// `salvage` opens what of a directory that does not read can be read, as
/// it says, and warns how much of the file is missing and how many nodes
/// are left out.
std::optional<brackwater_dat::Archive> open_archive(const std::filesystem::path& archive,
                                                    Salvage salvage = Salvage::Never);
/// The same for each of `archives`, each read on a thread of its own, and
/// what each says printed afterwards, in their order: as if opened one after
/// another, the first that does not open ending it (nothing, then). An
/// archive that `may_leave_out` marks (one found in a folder, not named) and
/// does not open is a warning instead, and is taken out of `archives`; when
/// none is left, that ends it too.
std::optional<std::vector<brackwater_dat::Archive>> open_archives(
    std::vector<std::filesystem::path>& archives, Salvage salvage = Salvage::Never,
    const std::vector<bool>& may_leave_out = {});

/// "client/portal.dat (Portal)": an archive as the lines of several name it.
std::string named_with_kind(const std::filesystem::path& path, brackwater_dat::DatKind kind);

/// The archives a client's folder holds: its regular files whose names end
/// in ".dat" (in any case), in name order. A folder that cannot be read or
/// holds none is the line that says so.
std::expected<std::vector<std::filesystem::path>, std::string> archives_in_folder(
    const std::filesystem::path& folder);

}  // namespace brackwater_tool
