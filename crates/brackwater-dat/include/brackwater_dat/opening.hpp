#pragma once
/// Opening an archive as a person's tool opens it: the one door every face
/// (the command-line tool, Python, the WebAssembly module and its page) goes
/// through, so that one file gets one verdict, one set of warnings and one
/// line of refusal wherever it is opened.
///
///     auto opened = brackwater_dat::open_archive("portal.dat", brackwater_dat::Salvage::Never);
///     if (!opened) return fail(opened.error().text);  // "portal.dat: truncated: ..."
///     for (const std::string& line : opened->warnings) warn(line);
///     use(opened->database);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/diagnosis.hpp"
#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat {

/// Which archives that do not open are opened again, salvaging
/// (`OpenOptions::salvage`): never, those cut short (shorter than their
/// header says), or also those whose directory is damaged otherwise. What
/// holds no archive is never salvaged.
enum class Salvage : std::uint8_t { Never, CutShort, Damaged };

/// An archive opened, and what a person is told of it beside.
struct OpenedArchive {
  DatDatabase database;
  /// In order: how much of a salvaged file is missing ("a.dat: truncated:
  /// the header says 4096 bytes, the file has 1024 (3072 missing)"), how many
  /// directory nodes were left out ("a.dat: 1 directory node cannot be read;
  /// reading the 2 entries the others hold"), the magic warning.
  std::vector<std::string> warnings;
};

/// Opens `path` (with `options`' mapping): the diagnosis where it holds no
/// archive a person could mean (`diagnose_open_failure`, `refuse_opened`),
/// salvaging as `salvage` says.
std::expected<OpenedArchive, OpenDiagnosis> open_archive(const std::filesystem::path& path,
                                                         Salvage salvage,
                                                         OpenOptions options = {});

/// The same for a file that is not a path of this process: `name` as the
/// lines show it, `kind` as the host found it, and `file` to open it (again,
/// for a salvaging try or a diagnosis). A name whose kind cannot be an archive
/// (a folder, a named pipe) is refused without calling `file`.
std::expected<OpenedArchive, OpenDiagnosis> open_archive(
    std::string_view name, FileKind kind, const std::function<std::unique_ptr<FileIo>()>& file,
    Salvage salvage);

}  // namespace brackwater_dat
