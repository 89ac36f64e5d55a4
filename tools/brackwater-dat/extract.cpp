// extract: one file per entry, named by its hex id, into a folder. Conflicts
// are found before anything is written, damaged entries are named and left
// out, and nothing is ever written through a link planted in the folder.

#include <atomic>
#include <cstdio>

#include "archive.hpp"
#include "commands.hpp"
#include "output_folder.hpp"
#include "parallel.hpp"
#include "progress.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

namespace {

constexpr std::size_t kConflictsShown = 5;

}  // namespace

int extract(Output& out, const std::filesystem::path& archive, const Extraction& x) {
  const auto database = open_archive(archive);
  if (!database) return 1;

  const auto dir = OutputFolder::open(x.out);
  if (!dir) return fail(DatError(DatError::PathError{x.out, dir.error()}).display());

  const auto entries = sorted_entries(*database, x.type);
  if (!x.force && !x.skip_existing) {
    std::vector<std::string> conflicts;
    for (const DatFileEntry& entry : entries) {
      if (const auto name = utils::hex8(entry.id); dir->contains(name)) {
        conflicts.push_back(name);
      }
    }
    if (!conflicts.empty()) {
      std::string shown;
      for (std::size_t i = 0; i < std::min(conflicts.size(), kConflictsShown); ++i) {
        shown += (i ? ", " : "") + conflicts[i];
      }
      if (conflicts.size() > kConflictsShown) shown += ", ...";
      return fail(std::to_string(conflicts.size()) + " of " + std::to_string(entries.size()) +
                  " files already exist in " + printable(x.out) + " (" + shown +
                  "); nothing written. --force replaces them, --skip-existing keeps them");
    }
  }

  // Each entry's outcome, kept by index so that the report comes out in id
  // order however the threads meet the entries.
  struct Outcome {
    bool written = false;
    bool kept = false;
    std::string damage;                  // why the strict read refused it
    std::optional<std::string> failure;  // a write that failed: the run stops
  };
  std::vector<Outcome> outcomes(entries.size());
  std::atomic<bool> stop = false;
  Progress progress(entries.size());
  auto work = [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
    if (stop) return;
    Outcome& outcome = outcomes[i];
    const std::uint32_t id = entries[i].id;
    const std::string name = utils::hex8(id);
    if (x.skip_existing && dir->contains(name)) {
      outcome.kept = true;
      return progress.step(0);
    }
    auto read = database->get_file_exact(id, bytes);
    if (!read) {
      outcome.damage = describe(read.error(), /*with_file_id=*/false);
      if (x.lenient) read = database->get_file(id, bytes);
      if (!read) return progress.step(0);
    }
    const auto written = x.force ? dir->replace(name, bytes) : dir->create_new(name, bytes);
    if (!written) {
      outcome.failure = DatError(DatError::PathError{x.out / name, written.error()}).display();
      stop = true;
      return;
    }
    outcome.written = true;
    progress.step(bytes.size());
  };
  for_each_index(entries.size(), x.jobs, work, [&] { progress.tick(); });
  progress.finish();

  std::size_t extracted = 0;
  std::size_t damaged = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    if (outcome.failure) return fail(*outcome.failure);
    if (!outcome.damage.empty()) {
      ++damaged;
      fail(utils::hex8(entries[i].id) + ": " + outcome.damage);
    }
    extracted += outcome.written ? 1 : 0;
    kept += outcome.kept ? 1 : 0;
  }
  char size[32];
  std::snprintf(size, sizeof size, " (%.1f MiB)",
                static_cast<double>(progress.bytes()) / (1 << 20));
  std::string line =
      "extracted " + std::to_string(extracted) + " files" + size + " to " + printable(x.out);
  if (kept != 0) line += ", kept " + std::to_string(kept) + " existing";
  if (damaged != 0) line += ", " + std::to_string(damaged) + " damaged";
  out.line(line);
  return damaged == 0 ? 0 : 1;
}

}  // namespace brackwater_tool
