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

constexpr int kTrouble = 2;

// One line per id, then a DID mapper record's keys as a unified diff of
// "key → value" lines, table by table: an entry of the document.
void print_entry(Output& out, const Document& e) {
  const auto text = [](const Document& value) -> const std::string& {
    return value.get_ref<const std::string&>();
  };
  // A side's damage, where it has some.
  const auto damage_of = [&](const char* side) -> std::optional<std::string> {
    const auto at = e.find(side);
    if (at == e.end() || at->is_null()) return std::nullopt;
    return escape_controls(text(*at));
  };
  const std::string& change = text(e["change"]);
  char head[64];
  std::snprintf(head, sizeof head, "%-8s %s  %-12s ", change.c_str(), text(e["id"]).c_str(),
                escape_controls(text(e["type"])).c_str());
  std::string line = head;
  const auto old_damage = damage_of("old_damage");
  const auto new_damage = damage_of("new_damage");
  const auto stored = [&](const char* side, const char* field) {
    return e[side][field].dump();
  };
  if (change == "added" || change == "removed") {
    const bool added = change == "added";
    line += stored(added ? "new" : "old", "size") + " bytes stored";
    if (const auto& side = added ? new_damage : old_damage) line += "; damaged: " + *side;
  } else if (change == "changed") {
    line += e["old_size"].dump() + " -> " + e["new_size"].dump() + " bytes, first difference at " +
            e["first_difference"].dump();
  } else if (change == "metadata") {
    std::string fields;
    for (const Document& field : e["fields"]) {
      const std::string& name = text(field);
      if (!fields.empty()) fields += ", ";
      if (name == "bit_flags") {
        fields += name + " " + text(e["old"][name]) + " -> " + text(e["new"][name]);
      } else if (name == "timestamp" || name == "version") {
        fields += name + " " + stored("old", name.c_str()) + " -> " + stored("new", name.c_str());
      } else {
        fields += "stored differently (" + stored("old", "size") + " -> " + stored("new", "size") +
                  " bytes)";
      }
    }
    line += "same bytes; " + fields;
  } else {
    if (old_damage) line += "old: " + *old_damage;
    if (old_damage && new_damage) line += "; ";
    if (new_damage) line += "new: " + *new_damage;
  }
  out.line(line);
  const auto keys = e.find("keys");
  if (keys == e.end()) return;
  std::string table;
  for (const Document& key : *keys) {
    if (text(key["table"]) != table) {
      table = text(key["table"]);
      out.line("@@ " + table + " @@");
    }
    if (!key["old"].is_null()) out.line("-" + text(key["key"]) + " → " + escape_controls(text(key["old"])));
    if (!key["new"].is_null()) out.line("+" + text(key["key"]) + " → " + escape_controls(text(key["new"])));
  }
}

// "N damaged on both sides, unchanged": ids that are damaged, not changes.
std::string damaged_alike(const Document& document) {
  return std::to_string(document["damaged_unchanged"].size()) + " damaged on both sides, unchanged";
}

// Counts per type and change kind, as `git diff --stat` counts per file.
void print_stat(Output& out, const Document& document) {
  constexpr Change kOrder[] = {Change::Added, Change::Removed, Change::Content, Change::Metadata,
                               Change::Damaged};
  std::map<std::string, std::map<std::string, std::size_t>> by_type;
  std::map<std::string, std::size_t> total;
  for (const Document& e : document["entries"]) {
    const auto& change = e["change"].get_ref<const std::string&>();
    ++by_type[e["type"].get_ref<const std::string&>()][change];
    ++total[change];
  }
  auto counts = [&](const std::map<std::string, std::size_t>& of) {
    std::string text;
    for (const Change change : kOrder) {
      const auto at = of.find(std::string(to_string(change)));
      if (at == of.end()) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(at->second) + " " + at->first;
    }
    return text;
  };
  char line[160];
  for (const auto& [type, of] : by_type) {
    std::snprintf(line, sizeof line, " %-12s | %s", escape_controls(type).c_str(),
                  counts(of).c_str());
    out.line(line);
  }
  const std::size_t differ = document["entries"].size();
  out.line(" " + std::to_string(differ) + " of " + document["compared"].dump() + " ids differ" +
           (differ == 0 ? "" : ": " + counts(total)) +
           (document["damaged_unchanged"].empty() ? "" : "; " + damaged_alike(document)));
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
    // Large archives take a while: a bar on a terminal, counting the ids of
    // the larger side.
    Progress progress(std::max(old_archive->directory().size(), new_archive->directory().size()),
                      quiet_);
    options_.step = [&] { progress.step(0); };
    options_.tick = [&] { progress.tick(); };
    const auto result = brackwater_dat::diff::diff(*old_archive, *new_archive, options_);
    progress.finish();
    const int status = result.entries.empty() ? 0 : 1;
    if (quiet_) return status;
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
          json_, [&](const Document& document, Output& to) { text_form(document, to); });
    return status;
  }

 private:
  // With --stat the counts; else the two names, then each id that changed.
  // Damaged ids that did not change are not listed, but never hidden.
  void text_form(const Document& document, Output& out) const {
    if (stat_) return print_stat(out, document);
    if (!document["entries"].empty()) {
      out.line("--- " + document["old"].get_ref<const std::string&>());
      out.line("+++ " + document["new"].get_ref<const std::string&>());
    }
    for (const Document& e : document["entries"]) print_entry(out, e);
    if (!document["damaged_unchanged"].empty()) {
      warn(damaged_alike(document) + " (--json lists them, --lenient compares what they hold)");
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
