// diff: what changed between two versions of an archive. Exit status as diff
// and cmp have it: 0 the same, 1 different, 2 trouble (the archives cannot be
// compared: one does not open, a usage error, an id that matches nothing).
// Damage is not trouble: an id damaged alike on both sides is the same there
// (a warning names how many), and one whose damage differs, or that is
// damaged on one side only, differs.

#include <algorithm>
#include <map>

#include "brackwater_dat/diff.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "printer.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;
using brackwater_dat::diff::Change;
using brackwater_dat::diff::EntryDiff;
using utils::hex8;

constexpr int kTrouble = 2;

// One line per id, then a DID mapper record's keys as a unified diff of
// "key → value" lines, table by table: all of it read from the id's JSON.
void print_entry(Output& out, const Document& e) {
  char head[64];
  const std::string change = e["change"].get<std::string>();
  std::snprintf(head, sizeof head, "%-8s %s  %-12s ", change.c_str(), cell_text(e["id"]).c_str(),
                cell_text(e["type"]).c_str());
  std::string line = head;
  const auto damage = [&](const char* side) {
    return e.contains(side) && !e[side].is_null() ? std::optional(cell_text(e[side]))
                                                  : std::nullopt;
  };
  const auto old_damage = damage("old_damage");
  const auto new_damage = damage("new_damage");
  if (change == "added" || change == "removed") {
    line += cell_text(e[change == "added" ? "new" : "old"]["size"]) + " bytes stored";
    if (const auto& side = change == "added" ? new_damage : old_damage) {
      line += "; damaged: " + *side;
    }
  } else if (change == "changed") {
    line += cell_text(e["old_size"]) + " -> " + cell_text(e["new_size"]) +
            " bytes, first difference at " + cell_text(e["first_difference"]);
  } else if (change == "metadata") {
    std::string fields;
    for (const Document& field : e["fields"]) {
      const std::string name = field.get<std::string>();
      if (!fields.empty()) fields += ", ";
      if (name == "timestamp" || name == "version" || name == "bit_flags") {
        fields += name + " " + cell_text(e["old"][name]) + " -> " + cell_text(e["new"][name]);
      } else {
        fields += "stored differently (" + cell_text(e["old"]["size"]) + " -> " +
                  cell_text(e["new"]["size"]) + " bytes)";
      }
    }
    line += "same bytes; " + fields;
  } else {
    if (old_damage) line += "old: " + *old_damage;
    if (old_damage && new_damage) line += "; ";
    if (new_damage) line += "new: " + *new_damage;
  }
  out.line(line);
  if (!e.contains("keys")) return;
  std::string table;
  for (const Document& key : e["keys"]) {
    if (key["table"] != table) {
      table = key["table"].get<std::string>();
      out.line("@@ " + table + " @@");
    }
    if (!key["old"].is_null())
      out.line("-" + cell_text(key["key"]) + " → " + cell_text(key["old"]));
    if (!key["new"].is_null())
      out.line("+" + cell_text(key["key"]) + " → " + cell_text(key["new"]));
  }
}

// "N damaged on both sides, unchanged": ids that are trouble, not changes.
std::string damaged_alike(const Document& doc) {
  return std::to_string(doc["damaged_unchanged"].size()) + " damaged on both sides, unchanged";
}

// Counts per type and change kind, as `git diff --stat` counts per file.
void print_stat(Output& out, const Document& doc) {
  constexpr Change kOrder[] = {Change::Added, Change::Removed, Change::Content, Change::Metadata,
                               Change::Damaged};
  std::map<std::string, std::map<std::string, std::size_t>> by_type;
  std::map<std::string, std::size_t> total;
  for (const Document& e : doc["entries"]) {
    ++by_type[e["type"].get<std::string>()][e["change"].get<std::string>()];
    ++total[e["change"].get<std::string>()];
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
  const std::size_t differ = doc["entries"].size();
  out.line(" " + std::to_string(differ) + " of " + cell_text(doc["compared"]) + " ids differ" +
           (differ == 0 ? "" : ": " + counts(total)) +
           (doc["damaged_unchanged"].empty() ? "" : "; " + damaged_alike(doc)));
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
    const DatDatabase* old_archive = &in.archives[0];
    const DatDatabase* new_archive = &in.archives[1];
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
          json_, [this](const Document& doc, Output& to) { text_form(doc, to); });
    return status;
  }

 private:
  // With --stat the counts; else the two names, then each id that changed.
  // Damaged ids that did not change are not listed, but never hidden.
  void text_form(const Document& doc, Output& out) const {
    if (stat_) return print_stat(out, doc);
    if (!doc["entries"].empty()) {
      out.line("--- " + cell_text(doc["old"]));
      out.line("+++ " + cell_text(doc["new"]));
    }
    for (const Document& e : doc["entries"]) print_entry(out, e);
    if (!doc["damaged_unchanged"].empty()) {
      warn(damaged_alike(doc) + " (--json lists them, --lenient compares what they hold)");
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
