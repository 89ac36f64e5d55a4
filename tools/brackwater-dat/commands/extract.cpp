// extract: one file per entry, named by its hex id, into a folder. Conflicts
// are found before anything is written, damaged entries are named and left
// out, and nothing is ever written through a link planted in the folder.

#include <atomic>
#include <cstdio>
#include <stop_token>

#include "brackwater_dat/brackwater_dat.hpp"
#include "brackwater_dat_parallel/for_each_index.hpp"
#include "command.hpp"
#include "interrupt.hpp"
#include "opening.hpp"
#include "output_folder.hpp"
#include "progress.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

namespace {

constexpr std::size_t kConflictsShown = 5;

struct Extraction {
  std::filesystem::path out;
  std::optional<DatFileType> type;
  bool force = false;          // replace existing files (and links) in `out`
  bool skip_existing = false;  // keep existing files and go on
  bool lenient = false;        // write what the lenient read gives for damaged entries
  unsigned jobs = 1;           // threads reading and writing
};

int extract(Output& out, const std::filesystem::path& archive, const Extraction& x) {
  // Ctrl-C or SIGTERM stops the run between files: each thread finishes the
  // file it is writing (whole, under its final name) and takes no other.
  const Interrupts interrupts;
  const auto database = open_archive(archive);
  if (!database) return 1;

  const auto dir = OutputFolder::open(x.out);
  if (!dir) {
    return fail("cannot make or open the output folder " + printable(x.out) + ": " +
                dir.error().display());
  }

  const auto entries = entries_in_id_order(*database, x.type);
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

  // What to write: every entry chosen, less those kept with --skip-existing.
  PassOptions pass{.gives = PassGives::Expanded, .lenient = x.lenient, .jobs = x.jobs};
  std::size_t kept = 0;
  for (const DatFileEntry& entry : entries) {
    if (x.skip_existing && dir->contains(utils::hex8(entry.id))) {
      ++kept;
    } else {
      pass.ids.push_back(entry.id);
    }
  }
  const std::size_t to_write = pass.ids.size();

  // Each entry's outcome, kept by index so that the report comes out in id
  // order however the threads meet the entries.
  struct Outcome {
    bool written = false;
    std::string damage;                  // why the strict read refused it
    std::optional<std::string> failure;  // a write that failed: the run stops
  };
  std::vector<Outcome> outcomes(to_write);
  std::stop_source halt;  // a failed write, or a signal
  const std::stop_callback on_signal(interrupts.token(), [&] { halt.request_stop(); });
  pass.stop = halt.get_token();
  Progress progress(to_write);
  pass.tick = [&] { progress.tick(); };
  auto extract_one = [&](const PassEntry& e) {
    Outcome& outcome = outcomes[e.index];
    const std::string name = utils::hex8(e.entry->id);
    // A record that does not decode is still whole bytes: only bytes damage stops a file.
    if (!e.verdict.bytes_sound()) {
      outcome.damage = escape_controls(e.verdict.reason);
      if (!x.lenient) return progress.step(0);
    }
    const auto written = x.force ? dir->replace(name, e.bytes) : dir->create_new(name, e.bytes);
    if (!written) {
      outcome.failure = DatError(DatError::PathError{x.out / name, written.error()}).display();
      halt.request_stop();
      return;
    }
    outcome.written = true;
    progress.step(e.bytes.size());
  };
  if (to_write != 0) for_each_entry(*database, pass, extract_one);
  if (interrupts.requested()) {
    progress.interrupt();
    const auto written =
        std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.written; });
    fail("interrupted: extracted " + std::to_string(written) + " of " +
         std::to_string(entries.size()) + " files to " + printable(x.out) +
         "; each is whole, and no partial file is left");
    return interrupts.exit_status();
  }
  progress.finish();

  std::size_t extracted = 0;
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < to_write; ++i) {
    const Outcome& outcome = outcomes[i];
    if (outcome.failure) return fail(*outcome.failure);
    if (!outcome.damage.empty()) {
      ++damaged;
      fail(utils::hex8(pass.ids[i]) + ": " + outcome.damage);
    }
    extracted += outcome.written ? 1 : 0;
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

class Extract final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    app.add_option("-o,--out", out_, "output folder (made if missing)")->required();
    type_.add_to(app);
    auto* force = app.add_flag("-f,--force", x_.force, "replace existing files");
    app.add_flag("--skip-existing", x_.skip_existing, "keep existing files and go on")
        ->excludes(force);
    app.add_flag("--lenient", x_.lenient, "write what can be read of damaged entries");
    add_jobs_option(app, x_.jobs);
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    const auto type = type_.resolve();
    if (!type) return type.error();
    x_.type = *type;
    x_.out = path_of_argument(out_);
    return extract(out, operands->archive, x_);
  }

 private:
  Operands operands_{"extract", false};
  TypeOption type_;
  std::string out_;
  Extraction x_{.jobs = brackwater_dat_parallel::hardware_jobs()};
};

}  // namespace

std::unique_ptr<Command> make_extract() {
  return std::make_unique<Extract>();
}

}  // namespace brackwater_tool
