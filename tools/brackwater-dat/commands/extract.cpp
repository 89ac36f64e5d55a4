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

constexpr std::size_t kConflictsShown = 5;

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

// Where the entries go: `out`, or with --by-type one folder per type in it.
class Destination {
 public:
  static std::expected<Destination, std::string> open(const DatDatabase& database,
                                                      const std::vector<DatFileEntry>& entries,
                                                      const Extraction& x) {
    Destination d;
    d.kind_ = dat_kind_of(database.header());
    d.by_type_ = x.by_type;
    std::vector<std::string> names{""};
    if (x.by_type) {
      names.clear();
      for (const DatFileEntry& entry : entries) {
        const std::string name(DatFileType::from_id_in_dat(entry.id, d.kind_).name());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    auto top = OutputFolder::open(x.out);
    if (!top) {
      return std::unexpected("cannot make or open the output folder " + printable(x.out) + ": " +
                             top.error().display());
    }
    // Every type's folder is looked at before any is made: a conflict at one
    // leaves nothing made at the others either.
    for (const std::string& name : names) {
      const auto why = name.empty() ? std::nullopt : top->taken(name);
      if (why && (!x.force || *why != "is a link")) {
        return std::unexpected(printable(x.out / name) + " " + *why + "; nothing written" +
                               (x.force ? "" : ". --force replaces a link with a folder"));
      }
    }
    for (const std::string& name : names) {
      if (name.empty()) {
        d.all_empty_ = top->empty();
        d.folders_.emplace_back(name, std::move(*top));
        break;
      }
      // A type's folder is opened inside the output folder without following
      // a link: one planted there is a conflict, as at a file's name.
      auto folder = top->open_folder(name, x.force);
      if (!folder) {
        const std::string shown = printable(x.out / name);
        if (folder.error().os_code() == kFolderTaken) {
          return std::unexpected(shown + " " + folder.error().message() +
                                 "; nothing written" +
                                 (x.force ? "" : ". --force replaces a link with a folder"));
        }
        return std::unexpected("cannot make or open the output folder " + shown + ": " +
                               folder.error().display());
      }
      d.all_empty_ = d.all_empty_ && folder->empty();
      d.folders_.emplace_back(name, std::move(*folder));
    }
    return d;
  }
  // Whether every folder was empty when opened: then no entry's name can be
  // taken (one that appears later is refused when its file is linked in).
  bool all_empty() const { return all_empty_; }

  const OutputFolder& folder_of(std::uint32_t id) const {
    if (!by_type_) return folders_.front().second;
    const std::string_view type = DatFileType::from_id_in_dat(id, kind_).name();
    return std::find_if(folders_.begin(), folders_.end(),
                        [&](const auto& f) { return f.first == type; })
        ->second;
  }
  // "0A000001", or "Prefix0A/0A000001" with --by-type.
  std::string shown(std::uint32_t id, const std::string& name) const {
    if (!by_type_) return name;
    return std::string(DatFileType::from_id_in_dat(id, kind_).name()) + "/" + name;
  }
  bool is_record(std::uint32_t id) const {
    return DatFileType::from_id_in_dat(id, kind_) == DatFileType::DidMapper;
  }

 private:
  DatKind kind_ = DatKind::Portal;
  bool by_type_ = false;
  bool all_empty_ = true;
  std::vector<std::pair<std::string, OutputFolder>> folders_;
};

// The names an entry is written under: its id, and ID.json for a record.
std::vector<std::string> names_of(const Destination& to, std::uint32_t id, const Extraction& x) {
  std::vector<std::string> names{utils::hex8(id)};
  if (x.json_records && to.is_record(id)) names.push_back(utils::hex8(id) + ".json");
  return names;
}

// What directory nodes the directory lost still hold, where it reads sound
// from blocks no one owns, into lost+found/ in the output folder (the links
// rule as for the type folders); the count written.
std::expected<std::size_t, std::string> extract_lost(const Archive& archive, const Extraction& x) {
  const auto lost = find_lost_entries(archive);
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
  const auto to = Destination::open(database, entries, x);
  if (!to) return fail(to.error());

  if (!x.force && !x.skip_existing && !to->all_empty()) {
    std::vector<std::string> conflicts;
    std::size_t files = 0;
    for (const DatFileEntry& entry : entries) {
      for (const std::string& name : names_of(*to, entry.id, x)) {
        ++files;
        if (to->folder_of(entry.id).contains(name)) conflicts.push_back(to->shown(entry.id, name));
      }
    }
    if (!conflicts.empty()) {
      std::string shown;
      for (std::size_t i = 0; i < std::min(conflicts.size(), kConflictsShown); ++i) {
        shown += (i ? ", " : "") + conflicts[i];
      }
      if (conflicts.size() > kConflictsShown) shown += ", ...";
      return fail(std::to_string(conflicts.size()) + " of " + std::to_string(files) +
                  " files already exist in " + printable(x.out) + " (" + shown +
                  "); nothing written. --force replaces them, --skip-existing keeps them");
    }
  }

  // What to write: every entry chosen, less those kept with --skip-existing.
  PassOptions pass{.ids = std::vector<std::uint32_t>{},
                   .gives = PassGives::Expanded,
                   .lenient = x.lenient,
                   .jobs = x.jobs};
  std::size_t kept = 0;
  for (const DatFileEntry& entry : entries) {
    if (x.skip_existing && !to->all_empty() &&
        to->folder_of(entry.id).contains(utils::hex8(entry.id))) {
      ++kept;
    } else {
      pass.ids->push_back(entry.id);
    }
  }
  const std::size_t to_write = pass.ids->size();

  // Each entry's outcome, kept by index so that the report comes out in id
  // order however the threads meet the entries.
  struct EntryReport {
    unsigned written = 0;                // files: the entry's, and its .json
    std::string damage;                  // why the strict read or the decode refused it
    std::optional<std::string> failure;  // a write that failed: the run stops
  };
  std::vector<EntryReport> outcomes(to_write);
  std::stop_source halt;  // a failed write, or a signal
  const std::stop_callback on_signal(interrupts.token(), [&] { halt.request_stop(); });
  pass.stop = halt.get_token();
  Progress progress(to_write, x.quiet);
  pass.tick = [&] { progress.tick(); };
  auto extract_one = [&](const PassEntry& e) {
    EntryReport& outcome = outcomes[e.index];
    const std::uint32_t id = e.entry->id;
    const OutputFolder& folder = to->folder_of(id);
    // Each file carries its entry's time, as tar and unzip restore theirs.
    const OutputFolder::Time time =
        x.no_times ? std::nullopt : OutputFolder::Time(e.entry->timestamp);
    const auto put = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
      const auto written =
          x.force ? folder.replace(name, bytes, time) : folder.create_new(name, bytes, time);
      if (!written) {
        outcome.failure =
            "cannot write " + printable(x.out / to->shown(id, name)) + ": " + written.error().display();
        halt.request_stop();
        return false;
      }
      ++outcome.written;
      return true;
    };
    // A record that does not decode is still whole bytes: only bytes damage stops a file.
    if (!e.verdict.bytes_sound()) {
      outcome.damage = escape_controls(e.verdict.reason.str());
      if (!x.lenient) return progress.step(0);
    }
    if (!put(utils::hex8(id), e.bytes)) return;
    if (x.json_records && to->is_record(id)) {
      if (e.verdict.damage == Damage::None && e.record != nullptr) {
        // A sound record's entry carries the record the pass decoded.
        const std::string text = did_mapper_json(*e.record).dump(2) + "\n";
        if (!put(utils::hex8(id) + ".json",
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
          return;
        }
      } else if (outcome.damage.empty()) {
        outcome.damage = escape_controls(e.verdict.reason.str()) + " (no .json written)";
      }
    }
    progress.step(e.bytes.size());
  };
  if (to_write != 0) archive.pass(pass, extract_one);
  const auto files_written = [&] {
    std::size_t n = 0;
    for (const EntryReport& o : outcomes) n += o.written;
    return n;
  };
  if (interrupts.requested()) {
    progress.interrupt();
    fail("interrupted: extracted " + std::to_string(files_written()) + " files of " +
         std::to_string(entries.size()) + " entries to " + printable(x.out) +
         "; each is whole, and no partial file is left");
    return interrupts.exit_status();
  }
  progress.finish();

  std::size_t damaged = 0;
  for (std::size_t i = 0; i < to_write; ++i) {
    const EntryReport& outcome = outcomes[i];
    if (outcome.failure) return fail(*outcome.failure);
    if (!outcome.damage.empty()) {
      ++damaged;
      if (!x.quiet) fail(utils::hex8((*pass.ids)[i]) + ": " + outcome.damage);
    }
  }
  const std::size_t written = files_written();
  std::string line = "extracted " + std::to_string(written) +
                     (written == 1 ? " file (" : " files (") + human_size(progress.bytes()) +
                     ") to " + printable(x.out);
  if (kept != 0) line += ", kept " + std::to_string(kept) + " existing";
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
  const std::string directory = directory_summary(database, check_directory(database));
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
