// check: a strict read of every entry, and an exact decode of every DID mapper
// record, listing the damaged ones: the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include "brackwater_dat/archive.hpp"
#include "check_text.hpp"
#include "command.hpp"
#include "printer.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Check final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("-q,--quiet", quiet_, "the summary line only (the exit status as without)");
    app.add_flag("--json", json_, "JSON output");
  }

  int run(Output& out, Invocation& in) override {
    const Archive* archive = &in.archive();
    const DatDatabase* database = &archive->database();
    const Selection* selection = &in.selection;
    PassOptions options{.jobs = in.jobs};
    // A chosen part of the archive: its entries' verdicts alone (the block
    // map still sees the whole archive, and names a chosen file whose blocks
    // another owner claims).
    const bool whole = selection->chooses_all();
    std::size_t to_check = database->directory().size();
    if (!whole) {
      options.types = selection->types;
      options.ids = in.selected.ids();
      to_check = in.selected.entries.size();
    }
    Progress progress(to_check, quiet_);
    options.tick = [&] { progress.tick(); };
    // An empty choice (an empty -T list, a type the archive lacks) checks nothing.
    ArchiveCheck found = archive->check(
        options, [&](const PassEntry& e) { progress.step(e.exact_size.value_or(0)); });
    progress.finish();
    if (!whole) {  // these findings belong to a whole-archive check
      found.blocks = {};
      found.directory = {};
    }
    const bool sound = found.sound();
    if (json_) {
      out.line(check_json(found, *database).dump(2, ' ', false, Document::error_handler_t::replace));
    } else {
      print_check(out, found, *database, quiet_);
    }
    return sound ? 0 : 1;
  }

 private:
  bool quiet_ = false;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> make_check() {
  return std::make_unique<Check>();
}

}  // namespace brackwater_tool
