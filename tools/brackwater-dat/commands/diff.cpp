// diff: what changed between two versions of an archive. Exit status as diff
// and cmp have it: 0 the same, 1 different, 2 trouble (the archives cannot be
// compared: one does not open, a usage error, an id that matches nothing).
// Damage is not trouble: an id damaged alike on both sides is the same there
// (a warning names how many), and one whose damage differs, or that is
// damaged on one side only, differs.

#include <CLI/CLI.hpp>

#include "brackwater_dat/diff.hpp"
#include "command.hpp"
#include "diff_document.hpp"
#include "opening.hpp"
#include "printer.hpp"
#include "progress.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

constexpr int kTrouble = 2;

class Diff final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("--json", json_, "JSON output");
    app.add_flag("--stat", stat_, "counts per type and change kind");
    app.add_flag("--lenient", options_.lenient,
                 "compare what lenient reads give of damaged entries");
    app.add_flag("-q,--quiet", quiet_, "no output, only the exit status");
  }

  int run(Output& out, Invocation& in) override {
    const Selection* selection = &in.selection;
    options_.types = selection->types;
    options_.jobs = in.jobs;
    const Archive* old_archive = &in.archives[0];
    const Archive* new_archive = &in.archives[1];
    // Ids and prefixes: the ids they choose on either side. One that chooses
    // none on both sides is trouble (status 2: 1 means the archives differ).
    auto ids = brackwater_dat::diff::ids_on_either_side(*old_archive, *new_archive, *selection);
    if (!ids) {
      fail(escape_controls(describe_unmatched(ids.error(), selection->types)));
      return kTrouble;
    }
    options_.ids = std::move(*ids);
    // Large archives take a while: a bar on a terminal, counting the
    // entries of both sides.
    Progress progress(old_archive->directory().size() + new_archive->directory().size(), quiet_);
    options_.step = [&] { progress.step(0); };
    options_.tick = [&] { progress.tick(); };
    const auto result = brackwater_dat::diff::diff(*old_archive, *new_archive, options_);
    progress.finish();
    const int status = result.entries.empty() ? 0 : 1;
    if (quiet_) return status;
    const std::string old_name = printable(in.paths[0]);
    const std::string new_name = printable(in.paths[1]);
    if (json_) {
      print(out, diff_json(result, old_name, new_name), true, {});
    } else {
      print_diff(out, result, old_name, new_name, stat_);
    }
    return status;
  }

 private:
  bool json_ = false, stat_ = false, quiet_ = false;
  brackwater_dat::diff::Options options_;
};

}  // namespace

std::unique_ptr<Command> make_diff() {
  return std::make_unique<Diff>();
}

}  // namespace brackwater_tool
