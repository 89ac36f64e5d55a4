// check: a strict read of every entry, and an exact decode of every DID mapper
// record, listing the damaged ones: the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include "brackwater_dat/brackwater_dat.hpp"
#include "brackwater_dat/for_each_index.hpp"
#include "command.hpp"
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
    const DatDatabase* database = &in.archive();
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
    // An empty choice (an empty -T list, a type the archive lacks) checks
    // nothing: the pass would take no ids for every id.
    ArchiveCheck found;
    if (whole || to_check != 0) {
      found = check_archive(*database, options,
                            [&](const PassEntry& e) { progress.step(e.exact_size.value_or(0)); });
    }
    progress.finish();
    if (!whole) found.blocks = {};  // its findings belong to a whole-archive check
    const bool sound = found.damaged.empty() && found.blocks.claims == 0;
    const BlockReport& blocks = found.blocks;
    if (json_) {
      ordered_json list = ordered_json::array();
      for (const auto& [entry, verdict] : found.damaged) {
        list.push_back({{"id", utils::hex8(entry->id)},
                        {"type", type_name(*database, entry->id)},
                        {"level", std::string(to_string(verdict.damage))},
                        {"error", escape_controls(verdict.reason)}});
      }
      out.line(ordered_json{{"entries", found.entries},
                            {"damaged", std::move(list)},
                            {"blocks", block_report_json(blocks)}}
                   .dump(2));
      return sound ? 0 : 1;
    }
    if (quiet_) {
      out.line(std::to_string(found.entries) + " entries, " + std::to_string(found.damaged.size()) +
               " damaged");
      return sound ? 0 : 1;
    }
    for (const auto& [entry, verdict] : found.damaged) {
      char head[32];
      std::snprintf(head, sizeof head, "%s  %-12s ", utils::hex8(entry->id).c_str(),
                    type_name(*database, entry->id).c_str());
      out.line(head + escape_controls(verdict.reason));
    }
    // Claims between owners that are not files (a node and the header, the
    // free list and a node) name no entry: they are listed on their own.
    for (const DoubleClaim& claim : blocks.damage) {
      if (claim.first.kind != BlockOwner::Kind::File &&
          claim.second.kind != BlockOwner::Kind::File) {
        out.line("blocks: " + claim.text());
      }
    }
    if (blocks.claims > blocks.damage.size()) {
      out.line("blocks: " + std::to_string(blocks.claims - blocks.damage.size()) +
               " more ranges claimed twice");
    }
    for (const std::string& note : blocks.notes) out.line("note: " + note);
    if (blocks.unowned_blocks != 0) {
      out.line("note: " + std::to_string(blocks.unowned_blocks) + " blocks (" +
               std::to_string(blocks.unowned_bytes) + " bytes) that no one owns");
    }
    if (blocks.bytes_past_last_block != 0) {
      out.line("note: " + std::to_string(blocks.bytes_past_last_block) +
               " bytes past the last block");
    }
    out.line(std::to_string(found.entries) + " entries, " + std::to_string(found.damaged.size()) +
             " damaged");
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
