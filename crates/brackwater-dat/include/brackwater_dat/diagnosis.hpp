#pragma once
/// What a path holds when it does not open as an archive, or opens with a
/// header no caller recognises, said in one line for a person. Every face
/// (the tool, the Python package, the archive browser) shows these lines, so
/// that one file gets one verdict wherever it is asked about.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_io.hpp"

namespace brackwater_dat {

/// The verdict on a path that `DatDatabase::open` refused.
struct OpenDiagnosis {
  enum class Kind : std::uint8_t {
    CannotOpen,  ///< the file could not be opened (missing, not permitted, ...)
    Directory,   ///< the path names a directory
    NotArchive,  ///< too short for a header, or a magic other than `DatHeader::kMagic`
    Truncated,   ///< shorter than its header's `file_size`, and a read met its end
    Damaged,     ///< an archive whose header reads, but whose directory does not
  };
  Kind kind = Kind::Damaged;
  /// One line that names the path, in the form of a shell's own: "a.dat: No
  /// such file or directory" (the system's text), "a.dat: is a directory", "a.dat: not a DAT
  /// archive (100 bytes, too short for a header)", "a.dat: not a DAT archive
  /// (magic 0x746F6F66, expected 0x00005442): " + the error, "a.dat:
  /// truncated: the header says 4096 bytes, the file has 1024", or "a.dat: " +
  /// the error for a damaged archive.
  std::string text;
  /// The OS error number, for `CannotOpen` (when the system gave one) and
  /// `Directory` (`EISDIR`).
  std::optional<int> os_code;
  /// The path as UTF-8 text, as the line names it.
  std::string path;
  /// What opening returned, where it failed (not for what is refused for its
  /// kind or its header without an error).
  std::optional<DatError> error;
};

/// The name of what refused opening, as the faces that name errors give it:
/// the reader's error's kind ("Io", "Corruption", ...) where it gave one,
/// "NotArchive" for what holds no archive, "PathError" otherwise (a
/// folder, a named pipe).
std::string_view kind_name(const OpenDiagnosis& diagnosis);

/// Says what `path` holds, given the error that opening it returned. Looks at
/// the path again (its type, its length, its header) without trusting it.
OpenDiagnosis diagnose_open_failure(const std::filesystem::path& path, const DatError& error);
/// The same for a name that is not a path of this process's file system:
/// `name` (as the lines show it) is of `kind`, and `file`, when it could be
/// opened, is its file, whose length and header are read again.
OpenDiagnosis diagnose_open_failure(std::string_view name, FileKind kind, FileIo* file,
                                    const DatError& error);

/// For a path that opened but holds no archive a person could mean: a device,
/// pipe or anything but a regular file ("/dev/zero: not a DAT archive (not a
/// regular file)"), or a file whose header is all zeros ("a.dat: not a DAT
/// archive (its header is all zeros)"). The reader opens both, as an empty
/// archive of kind Unrecognised; the faces refuse them. Nothing otherwise.
std::optional<OpenDiagnosis> refuse_opened(const std::filesystem::path& path,
                                           const DatHeader& header);
/// The same for `name`, of `kind`.
std::optional<OpenDiagnosis> refuse_opened(std::string_view name, FileKind kind,
                                           const DatHeader& header);

/// For an archive that opened although its magic is not `DatHeader::kMagic`:
/// "a.dat has magic 0x00001234, not 0x00005442; reading it as kind
/// Unrecognised". Nothing for a recognised magic.
std::optional<std::string> magic_warning(const std::filesystem::path& path,
                                         const DatHeader& header);
/// The same for `name`.
std::optional<std::string> magic_warning(std::string_view name, const DatHeader& header);

}  // namespace brackwater_dat
