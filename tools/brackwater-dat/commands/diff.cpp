// diff: what changed between two versions of an archive. Exit status as diff
// and cmp have it: 0 the same, 1 different, 2 trouble (the archives cannot be
// compared: one does not open, a usage error, an id that matches nothing).
// Damage is not trouble: an id damaged alike on both sides is the same there
// (a warning names how many), and one whose damage differs, or that is
// damaged on one side only, differs.

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>

#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/diff.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "printer.hpp"
#include "progress.hpp"
#include "diff_json.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;
using brackwater_dat::diff::Change;
using brackwater_dat::diff::EntryDiff;
using utils::hex8;

constexpr int kTrouble = 2;

// One line per id, then a DID mapper record's keys as a unified diff of
// "key → value" lines, table by table.
void print_entry(Output& out, const EntryDiff& e) {
  char head[64];
  const std::string change(to_string(e.change));
  std::snprintf(head, sizeof head, "%-8s %s  %-12s ", change.c_str(), hex8(e.id).c_str(),
                escape_controls(e.type).c_str());
  std::string line = head;
  const auto shown = [](const std::optional<std::string>& damage) {
    return damage ? std::optional(escape_controls(*damage)) : std::nullopt;
  };
  const auto old_damage = shown(e.old_damage);
  const auto new_damage = shown(e.new_damage);
  if (e.change == Change::Added || e.change == Change::Removed) {
    const bool added = e.change == Change::Added;
    line += std::to_string((added ? e.new_entry : e.old_entry)->size) + " bytes stored";
    if (const auto& side = added ? new_damage : old_damage) line += "; damaged: " + *side;
  } else if (e.change == Change::Content) {
    line += std::to_string(*e.old_size) + " -> " + std::to_string(*e.new_size) +
            " bytes, first difference at " + std::to_string(*e.first_difference);
  } else if (e.change == Change::Metadata) {
    std::string fields;
    for (const std::string& name : e.fields) {
      if (!fields.empty()) fields += ", ";
      if (name == "timestamp") {
        fields += name + " " + std::to_string(e.old_entry->timestamp) + " -> " +
                  std::to_string(e.new_entry->timestamp);
      } else if (name == "version") {
        fields += name + " " + std::to_string(e.old_entry->version) + " -> " +
                  std::to_string(e.new_entry->version);
      } else if (name == "bit_flags") {
        fields += name + " " + hex8(e.old_entry->bit_flags) + " -> " + hex8(e.new_entry->bit_flags);
      } else {
        fields += "stored differently (" + std::to_string(e.old_entry->size) + " -> " +
                  std::to_string(e.new_entry->size) + " bytes)";
      }
    }
    line += "same bytes; " + fields;
  } else {
    if (old_damage) line += "old: " + *old_damage;
    if (old_damage && new_damage) line += "; ";
    if (new_damage) line += "new: " + *new_damage;
  }
  out.line(line);
  std::string table;
  for (const brackwater_dat::diff::KeyChange& key : e.keys) {
    if (key.table != table) {
      table = key.table;
      out.line("@@ " + table + " @@");
    }
    if (key.old_value) out.line("-" + hex8(key.key) + " → " + escape_controls(*key.old_value));
    if (key.new_value) out.line("+" + hex8(key.key) + " → " + escape_controls(*key.new_value));
  }
}

// "N damaged on both sides, unchanged": ids that are damaged, not changes.
std::string damaged_alike(const brackwater_dat::diff::Result& result) {
  return std::to_string(result.damaged_unchanged.size()) + " damaged on both sides, unchanged";
}

// Counts per type and change kind, as `git diff --stat` counts per file.
void print_stat(Output& out, const brackwater_dat::diff::Result& result) {
  constexpr Change kOrder[] = {Change::Added, Change::Removed, Change::Content, Change::Metadata,
                               Change::Damaged};
  std::map<std::string, std::map<Change, std::size_t>> by_type;
  std::map<Change, std::size_t> total;
  for (const EntryDiff& e : result.entries) {
    ++by_type[e.type][e.change];
    ++total[e.change];
  }
  auto counts = [&](const std::map<Change, std::size_t>& of) {
    std::string text;
    for (const Change change : kOrder) {
      const auto at = of.find(change);
      if (at == of.end()) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(at->second) + " " + std::string(to_string(change));
    }
    return text;
  };
  char line[160];
  for (const auto& [type, of] : by_type) {
    std::snprintf(line, sizeof line, " %-12s | %s", escape_controls(type).c_str(),
                  counts(of).c_str());
    out.line(line);
  }
  const std::size_t differ = result.entries.size();
  out.line(" " + std::to_string(differ) + " of " + std::to_string(result.compared) +
           " ids differ" + (differ == 0 ? "" : ": " + counts(total)) +
           (result.damaged_unchanged.empty() ? "" : "; " + damaged_alike(result)));
}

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
    if (json_) {
      Document entries = Document::array();
      for (const EntryDiff& e : result.entries) entries.push_back(diff_entry_json(e));
      Document alike = Document::array();
      for (const EntryDiff& e : result.damaged_unchanged) alike.push_back(diff_entry_json(e));
      print(out,
            {{"old", printable(in.paths[0])},
             {"new", printable(in.paths[1])},
             {"compared", result.compared},
             {"entries", std::move(entries)},
             {"damaged_unchanged", std::move(alike)}},
            true, {});
      return status;
    }
    text_form(result, in, out);
    return status;
  }

 private:
  // With --stat the counts; else the two names, then each id that changed.
  // Damaged ids that did not change are not listed, but never hidden.
  void text_form(const brackwater_dat::diff::Result& result, const Invocation& in,
                 Output& out) const {
    if (stat_) return print_stat(out, result);
    if (!result.entries.empty()) {
      out.line("--- " + printable(in.paths[0]));
      out.line("+++ " + printable(in.paths[1]));
    }
    for (const EntryDiff& e : result.entries) print_entry(out, e);
    if (!result.damaged_unchanged.empty()) {
      warn(damaged_alike(result) + " (--json lists them, --lenient compares what they hold)");
    }
  }

  bool json_ = false, stat_ = false, quiet_ = false;
  brackwater_dat::diff::Options options_;
};

}  // namespace

std::unique_ptr<Command> make_diff() {
  return std::make_unique<Diff>();
}

}  // namespace brackwater_tool
