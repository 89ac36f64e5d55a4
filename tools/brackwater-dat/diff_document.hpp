#pragma once
// A difference between two archives as `diff` shows it, as JSON (`--json`)
// and as text, both made from the library's comparison of the two.

#include <string>

#include <nlohmann/json.hpp>

#include "brackwater_dat/diff.hpp"
#include "output.hpp"

namespace brackwater_tool {

/// One id's difference, as `diff --json` lists it: id, type, change, each
/// side's entry, then what the change kind carries (sizes and the first
/// differing offset, a record's changed keys, the fields, the damage).
nlohmann::ordered_json diff_entry_json(const brackwater_dat::diff::EntryDiff& entry);

/// What `diff --json` gives: "old" and "new" (the names as shown), "compared",
/// "entries" (each id that differs, `diff_entry_json`) and "damaged_unchanged".
nlohmann::ordered_json diff_json(const brackwater_dat::diff::Result& result,
                                 const std::string& old_name, const std::string& new_name);

/// What `diff` prints: with `stat` the counts per type and change kind (as
/// `git diff --stat` counts per file); else the two names, then each id that
/// differs, a DID mapper record's keys as a unified diff. Damaged ids that did
/// not change are not listed, but a warning counts them.
void print_diff(Output& out, const brackwater_dat::diff::Result& result,
                const std::string& old_name, const std::string& new_name, bool stat);

}  // namespace brackwater_tool
