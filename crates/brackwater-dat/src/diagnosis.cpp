/*
 * Turns a failed open of an archive, or an opened one that should be refused, into a diagnosis
 * with a kind, a message, an optional OS code and the shown name. The path overloads gather the
 * name and file kind and hand over to the overloads that take them ready-made. For a failure, the
 * checks run from the file system inward: what the path is, whether it opened, its length, its
 * header's magic, and last the size the header claims. Whatever none of these explains is reported
 * as damaged, with the reader's own error as the text.
 */
#include "brackwater_dat/diagnosis.hpp"

#include <system_error>

#include "brackwater_dat/file_io.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/utils.hpp"
#include "system.hpp"
#include "text.hpp"

namespace brackwater_dat {
namespace {

// A read that met the end of the file, whichever layer passed it up.
bool ran_out(const DatError& error) {
  // The I/O error sits either directly in the error or inside a failed record read, so both are
  // unwrapped. An error with neither leaves `io` null and counts as not having run out.
  const IoError* io = nullptr;
  if (const auto* plain = error.get_if<DatError::Io>()) io = &plain->error;
  if (const auto* record = error.get_if<DatError::BinRead>()) io = record->error.io();
  return io != nullptr && io->kind() == IoErrorKind::UnexpectedEof;
}

// Declared ahead because the public overload that calls it comes before its definition.
OpenDiagnosis diagnose_without_error(std::string_view shown, FileKind kind, FileIo* file,
                                     const DatError& error);

}  // namespace

std::string_view kind_name(const OpenDiagnosis& diagnosis) {
  // A diagnosis from `diagnose_open_failure` carries the reader's error, whose kind name wins. One
  // from `refuse_opened` carries none, so its own kind names it.
  if (diagnosis.error) return to_string(diagnosis.error->kind());
  return diagnosis.kind == OpenDiagnosis::Kind::NotArchive ? "NotArchive" : "PathError";
}

OpenDiagnosis diagnose_open_failure(const std::filesystem::path& path, const DatError& error) {
  const FileKind kind = file_kind(path);
  const std::string name = text::path_text(path);
  // A directory or a failed open is explained without the file's contents, so the file is not
  // opened again.
  if (kind == FileKind::Directory || error.get_if<DatError::PathError>() != nullptr) {
    return diagnose_open_failure(name, kind, nullptr, error);
  }
  auto file = open_read_only(path);
  // The pointer is only borrowed: `file` keeps it valid until the call returns. If this second
  // open fails, null is passed and the header checks are skipped.
  return diagnose_open_failure(name, kind, file ? file->get() : nullptr, error);
}

OpenDiagnosis diagnose_open_failure(std::string_view shown, FileKind kind, FileIo* file,
                                    const DatError& error) {
  OpenDiagnosis out = diagnose_without_error(shown, kind, file, error);
  out.error = error;
  return out;
}

namespace {

OpenDiagnosis diagnose_without_error(std::string_view shown, FileKind kind, FileIo* file,
                                     const DatError& error) {
  using Kind = OpenDiagnosis::Kind;
  const std::string name(shown);
  if (kind == FileKind::Directory) {
    return {Kind::Directory, name + ": " + std::string(*not_a_file(kind)),
            static_cast<int>(std::errc::is_a_directory), name};
  }
  // Comes before the check of the file's kind, so the system's own message and code win when both
  // apply.
  if (const auto* cannot = error.get_if<DatError::PathError>()) {
    return {Kind::CannotOpen, name + ": " + cannot->source.message(), cannot->source.os_code(),
            name};
  }
  if (const auto why = not_a_file(kind)) {
    return {Kind::CannotOpen, name + ": " + std::string(*why), std::nullopt, name};
  }
  // The fallback for each later step that cannot be completed, such as a failed seek or header
  // read.
  const OpenDiagnosis damaged{Kind::Damaged, name + ": " + describe(error), std::nullopt, name};
  if (file == nullptr) return damaged;
  const auto length = file->length();
  if (!length) return damaged;
  if (*length < DatHeader::kPosition + DatHeader::kSize) {
    return {Kind::NotArchive,
            name + ": not a DAT archive (" + std::to_string(*length) +
                " bytes, too short for a header)",
            std::nullopt, name};
  }
  if (!file->seek(DatHeader::kPosition)) return damaged;
  const auto header = read_dat_header(*file);
  if (!header) return damaged;
  if (header->magic != DatHeader::kMagic) {
    return {Kind::NotArchive,
            name + ": not a DAT archive (magic 0x" + utils::hex8(header->magic) + ", expected 0x" +
                utils::hex8(DatHeader::kMagic) + "): " + describe(error),
            std::nullopt, name};
  }
  // Both conditions are needed. With a claimed size of 1,000 bytes and 600 present, a read that
  // hit the end means truncated; the same read error with all 1,000 present stays damaged. The
  // claimed size is used only after the magic has matched.
  if (ran_out(error) && *length < header->file_size) {
    return {Kind::Truncated,
            name + ": truncated: the header says " + std::to_string(header->file_size) +
                " bytes, the file has " + std::to_string(*length),
            std::nullopt, name};
  }
  return damaged;
}

}  // namespace

std::optional<OpenDiagnosis> refuse_opened(const std::filesystem::path& path,
                                           const DatHeader& header) {
  return refuse_opened(text::path_text(path), file_kind(path), header);
}

std::optional<OpenDiagnosis> refuse_opened(std::string_view shown, FileKind kind,
                                           const DatHeader& header) {
  const std::string name(shown);
  if (kind != FileKind::Regular) {
    return OpenDiagnosis{OpenDiagnosis::Kind::NotArchive,
                         name + ": not a DAT archive (not a regular file)", std::nullopt, name};
  }
  // A wrong magic alone is not refused here; `magic_warning` reports that.
  if (header == DatHeader{}) {
    return OpenDiagnosis{OpenDiagnosis::Kind::NotArchive,
                         name + ": not a DAT archive (its header is all zeros)", std::nullopt,
                         name};
  }
  return std::nullopt;
}

std::optional<std::string> magic_warning(const std::filesystem::path& path,
                                         const DatHeader& header) {
  // A std::string converts to both a path and a string_view, so the explicit view picks the
  // overload below. The temporary text lives until the call returns.
  return magic_warning(std::string_view(text::path_text(path)), header);
}

std::optional<std::string> magic_warning(std::string_view name, const DatHeader& header) {
  if (header.magic == DatHeader::kMagic) return std::nullopt;
  return std::string(name) + " has magic 0x" + utils::hex8(header.magic) + ", not 0x" +
         utils::hex8(DatHeader::kMagic) + "; reading it as kind " +
         std::string(to_string(dat_kind_of(header)));
}

}  // namespace brackwater_dat
