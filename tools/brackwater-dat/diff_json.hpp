#pragma once
// The JSON form of a difference between two archives (`diff --json`).

#include <nlohmann/json.hpp>

#include "brackwater_dat/diff.hpp"

namespace brackwater_tool {

/// One id's difference, as `diff --json` lists it: id, type, change, each
/// side's entry, then what the change kind carries (sizes and the first
/// differing offset, a record's changed keys, the fields, the damage).
nlohmann::ordered_json diff_entry_json(const brackwater_dat::diff::EntryDiff& entry);

}  // namespace brackwater_tool
