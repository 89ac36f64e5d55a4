// check: a strict read of every entry, and an exact decode of every DID mapper
// record, listing the damaged ones: the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include "damaged_lines.hpp"
#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "command.hpp"
#include "directory_summary.hpp"
#include "printer.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;
using nlohmann::ordered_json;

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
      text_form(found, *database, out);
    }
    return sound ? 0 : 1;
  }

 private:
  // The damaged entries, the block map's damage that names no entry, its
  // notes, then "N entries, M damaged" (that line alone with -q).
  void text_form(const ArchiveCheck& found, const DatDatabase& database, Output& out) const {
    std::string summary = std::to_string(found.entries) + " entries, " +
                          std::to_string(found.damaged.size()) + " damaged";
    summary += directory_summary(database, found.directory);
    if (quiet_) return out.line(summary);
    print_damaged_entries(out, found, database);
    const BlockReport& blocks = found.blocks;
    // Claims between owners that are not files (a node and the header, the
    // free list and a node) name no entry: they are listed on their own.
    for (const DoubleClaim& claim : blocks.damage) {
      if (claim.first.kind != BlockOwner::Kind::File && claim.second.kind != BlockOwner::Kind::File) {
        out.line("blocks: " + escape_controls(claim.text()));
      }
    }
    if (blocks.claims > blocks.damage.size()) {
      out.line("blocks: " + std::to_string(blocks.claims - blocks.damage.size()) +
               " more ranges claimed twice");
    }
    // Directory nodes left out or damaged name no entry either.
    for (const std::string& text : found.directory.damage) {
      out.line("directory: " + escape_controls(text));
    }
    for (const std::string& text : found.directory.lost) out.line("directory: " + escape_controls(text));
    for (const std::string& note : blocks.notes) out.line("note: " + escape_controls(note));
    // A misplaced entry is its own line above; the directory's notes follow.
    for (const std::string& note : directory_notes(found.directory, found.record_notes)) {
      out.line("note: " + escape_controls(note));
    }
    if (blocks.unowned_blocks != 0) {
      out.line("note: " + std::to_string(blocks.unowned_blocks) + " blocks (" +
               std::to_string(blocks.unowned_bytes) + " bytes) that no one owns");
    }
    if (blocks.bytes_past_last_block != 0) {
      out.line("note: " + std::to_string(blocks.bytes_past_last_block) +
               " bytes past the last block");
    }
    out.line(summary);
  }

  bool quiet_ = false;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> make_check() {
  return std::make_unique<Check>();
}

}  // namespace brackwater_tool
