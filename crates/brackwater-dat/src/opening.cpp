/*
 * Opens an archive from a path or from a caller's file factory, and turns a failure into a
 * diagnosis. Both entry points wrap their way of opening and diagnosing in two callables and hand
 * them to one shared routine. That routine tries a plain open, diagnoses a failure, may retry in
 * salvage mode, then checks the header and gathers warnings for the archive it returns.
 */
#include "brackwater_dat/archive.hpp"

#include "text.hpp"

namespace brackwater_dat {
namespace {

using Opener = std::function<std::expected<DatDatabase, DatError>(bool salvage)>;
using Diagnose = std::function<OpenDiagnosis(const DatError&)>;

// The road both doors share, once they know how to open the file (plainly or
// salvaging) and how to diagnose a failure.
std::expected<Archive, OpenDiagnosis> open_by(std::string_view shown, FileKind kind,
                                                    const Opener& open, const Diagnose& diagnose,
                                                    Salvage salvage) {
  const std::string name(shown);
  auto database = open(false);
  if (!database) {
    OpenDiagnosis diagnosis = diagnose(database.error());
    using Kind = OpenDiagnosis::Kind;
    // Damaged also covers truncation, while CutShort covers truncation alone; a diagnosis of
    // another kind is never retried.
    const bool salvaged = (salvage == Salvage::CutShort && diagnosis.kind == Kind::Truncated) ||
                          (salvage == Salvage::Damaged &&
                           (diagnosis.kind == Kind::Truncated || diagnosis.kind == Kind::Damaged));
    if (salvaged) database = open(true);
    // When the salvaging open fails too, the caller gets the diagnosis of the plain one; the
    // second error is dropped.
    if (!database) return std::unexpected(std::move(diagnosis));
  }
  std::vector<std::string> warnings;
  const DatDatabase& opened = *database;
  if (const auto& lost = opened.lost_nodes(); !lost.empty()) {
    const DatHeader& header = opened.header();
    // Also keeps the unsigned subtraction below from wrapping: a header saying 1000 over a file of
    // 900 gives 100 missing.
    if (header.file_size > opened.file_length()) {
      warnings.push_back(name + ": truncated: the header says " +
                             std::to_string(header.file_size) + " bytes, the file has " +
                             std::to_string(opened.file_length()) + " (" +
                             std::to_string(header.file_size - opened.file_length()) +
                             " missing)");
    }
    warnings.push_back(name + ": " + std::to_string(lost.size()) +
                           (lost.size() == 1 ? " directory node" : " directory nodes") +
                           " cannot be read; reading the " +
                           std::to_string(opened.directory().size()) +
                           " entries the others hold");
  }
  // A database that opened, salvaged or not, can still be refused by its header; the warnings
  // gathered so far then go with it.
  if (auto refused = refuse_opened(shown, kind, opened.header())) {
    return std::unexpected(std::move(*refused));
  }
  if (auto warning = magic_warning(shown, opened.header())) warnings.push_back(std::move(*warning));
  return Archive(std::move(*database), std::move(warnings));
}

}  // namespace

std::expected<Archive, OpenDiagnosis> Archive::open(const std::filesystem::path& path,
                                                    ArchiveOptions options) {
  return open_by(
      text::path_text(path), file_kind(path),
      [&](bool salvaging) {
        return DatDatabase::open(path, {.mapped = options.mapped, .salvage = salvaging});
      },
      [&](const DatError& error) { return diagnose_open_failure(path, error); }, options.salvage);
}

std::expected<Archive, OpenDiagnosis> Archive::open(
    std::string_view name, FileKind kind, const std::function<std::unique_ptr<FileIo>()>& file,
    Salvage salvage) {
  if (not_a_file(kind)) {
    // Refused for what it is, unopened: no error of the reader's.
    OpenDiagnosis refused = diagnose_open_failure(name, kind, nullptr, DatError::Other{""});
    // The empty error above only fills the parameter, so it is cleared before the caller sees it.
    refused.error.reset();
    return std::unexpected(std::move(refused));
  }
  return open_by(
      name, kind, [&](bool salvaging) { return DatDatabase::open(file(), {.salvage = salvaging}); },
      [&](const DatError& error) {
        // The first file was handed over to the open, so diagnosing asks for another; with a
        // salvage retry the factory runs three times.
        auto again = file();
        return diagnose_open_failure(name, kind, again.get(), error);
      },
      salvage);
}

}  // namespace brackwater_dat
