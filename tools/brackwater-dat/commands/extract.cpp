// extract: one file per entry, named by its hex id, into a folder (or a folder
// per type, as the mount shows them, with a record's JSON beside it). Conflicts
// are found before anything is written, damaged entries are named and left
// out, and nothing is ever written through a link planted in the folder.

#include <algorithm>
#include <cstdio>
#include <stop_token>

#include <CLI/CLI.hpp>

#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/lost_nodes.hpp"
#include "brackwater_dat/extraction.hpp"
#include "brackwater_dat/output_folder.hpp"
#include "command.hpp"
#include "directory_summary.hpp"
#include "interrupt.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using writer::OutputFolder;
using writer::kFolderTaken;

namespace {

struct Extraction {
  std::filesystem::path out;
  bool force = false;          // replace existing files (and links) in `out`
  bool skip_existing = false;  // keep existing files and go on
  bool lenient = false;        // write what the lenient read gives for damaged entries
  bool by_type = false;        // a folder per type, as the mount has them
  bool json_records = false;   // also ID.json beside each DID mapper record
  bool quiet = false;          // the summary line alone
  bool no_times = false;       // leave the time of writing, not the entry's
  bool lost = false;           // also what lost directory nodes hold, into lost+found/
  unsigned jobs = 1;           // threads reading and writing
};

// What directory nodes the directory lost still hold, where it reads sound
// from blocks no one owns, into lost+found/ in the output folder (the links
// rule as for the type folders); the count written.
std::expected<std::size_t, std::string> extract_lost(const Archive& archive, const Extraction& x) {
  const auto lost = find_lost_entries(archive.database());
  if (!lost || lost->entries.empty()) return 0;
  auto top = OutputFolder::open(x.out);
  if (!top) {
    return std::unexpected("cannot open the output folder " + printable(x.out) + ": " +
                           top.error().display());
  }
  auto folder = top->open_folder("lost+found", x.force);
  if (!folder) {
    return std::unexpected("cannot make or open " + printable(x.out / "lost+found") + ": " +
                           folder.error().display());
  }
  Judge judge(archive.database(), archive.rule());
  std::size_t written = 0;
  for (const DatFileEntry& entry : lost->entries) {
    const PassEntry& e = judge.read(entry, PassGives::Expanded);
    if (!e.verdict.bytes_sound()) continue;
    const std::string name = utils::hex8(entry.id);
    const OutputFolder::Time time = x.no_times ? std::nullopt : OutputFolder::Time(entry.timestamp);
    const auto put = x.force ? folder->replace(name, e.bytes, time)
                             : folder->create_new(name, e.bytes, time);
    if (!put) {
      return std::unexpected("cannot write " + printable(x.out / "lost+found" / name) + ": " +
                             put.error().display());
    }
    ++written;
  }
  return written;
}

int extract(Output& out, const Archive& archive, const Selected& chosen, const Extraction& x) {
  const DatDatabase& database = archive.database();
  // Ctrl-C or SIGTERM stops the run between files: each thread finishes the
  // file it is writing (whole, under its final name) and takes no other.
  const Interrupts interrupts;
  const std::vector<DatFileEntry>& entries = chosen.entries;
  Progress progress(entries.size(), x.quiet);
  writer::ExtractOptions options{.destination = x.out,
                                 .force = x.force,
                                 .skip_existing = x.skip_existing,
                                 .lenient = x.lenient,
                                 .by_type = x.by_type,
                                 .times = !x.no_times,
                                 .jobs = x.jobs,
                                 .stop = interrupts.token(),
                                 .tick = [&] { progress.tick(); },
                                 .step = [&](std::uint64_t bytes) { progress.step(bytes); }};
  if (x.json_records) {
    options.record_json = [](const DidMapper& record) { return did_mapper_json(record).dump(2) + "\n"; };
  }
  const auto done = writer::extract_entries(archive, entries, options);
  if (!done) {
    progress.finish();
    return fail(escape_controls(done.error().message));
  }
  if (interrupts.requested()) {
    progress.interrupt();
    fail("interrupted: extracted " + std::to_string(done->files) + " files of " +
         std::to_string(entries.size()) + " entries to " + printable(x.out) +
         "; each is whole, and no partial file is left");
    return interrupts.exit_status();
  }
  progress.finish();

  if (!x.quiet) {
    for (const ArchiveCheck::Damaged& one : done->damaged) {
      fail(utils::hex8(one.entry->id) + ": " + escape_controls(one.reason.str()));
    }
  }
  const std::size_t damaged = done->damaged.size();
  const std::size_t written = done->files;
  std::string line = "extracted " + std::to_string(written) +
                     (written == 1 ? " file (" : " files (") + human_size(done->bytes) +
                     ") to " + printable(x.out);
  if (done->kept != 0) line += ", kept " + std::to_string(done->kept) + " existing";
  if (x.lost) {
    const auto found = extract_lost(archive, x);
    if (!found) return fail(found.error());
    if (*found != 0) {
      line += ", " + std::to_string(*found) + " found in lost directory nodes (lost+found)";
    }
  }
  if (damaged != 0) line += ", " + std::to_string(damaged) + " damaged";
  // A directory that lost nodes lost their entries too: none of them was
  // written, and the run says so, as check does.
  const std::string directory = directory_summary(check_directory(database));
  out.line(line + directory);
  return damaged == 0 && directory.empty() ? 0 : 1;
}

class Extract final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_option("-o,--out", out_, "output folder, required (made if missing)")
        ->required()
        ->type_name("DIR");
    auto* force = app.add_flag("-f,--force", x_.force, "replace existing files");
    app.add_flag("--skip-existing", x_.skip_existing,
                 "keep existing files and go on (not with --force)")
        ->excludes(force);
    app.add_flag("--lenient", x_.lenient, "write what can be read of damaged entries");
    app.add_flag("--by-type", x_.by_type,
                 "a folder per type (DidMapper/25000001), as the mount shows them");
    app.add_flag("--json-records", x_.json_records,
                 "also ID.json beside each DID mapper record, as did-mapper --json gives it");
    app.add_flag("--no-times", x_.no_times,
                 "files get the time of extraction, not their entry's time (tar's -m)");
    app.add_flag("-q,--quiet", x_.quiet, "the summary line only, not each damaged entry");
    app.add_flag("--lost", x_.lost,
                 "also what lost directory nodes hold, where it reads sound, into DIR/lost+found");
  }

  int run(Output& out, Invocation& in) override {
    x_.out = path_of_argument(out_);
    x_.jobs = in.jobs;
    return extract(out, in.archive(), in.selected, x_);
  }

 private:
  std::string out_;
  Extraction x_;
};

}  // namespace

std::unique_ptr<Command> make_extract() {
  return std::make_unique<Extract>();
}

}  // namespace brackwater_tool
