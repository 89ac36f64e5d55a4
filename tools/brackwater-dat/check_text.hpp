#pragma once
// The check's findings as text, made from the same value as its JSON
// (`check_json`): the damaged entries one line each (the id, the type and the
// judge's reason, in columns), then what names no entry, then the summary.

#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/database.hpp"
#include "output.hpp"

namespace brackwater_tool {

/// Prints a line for each of `found.damaged`, in id order.
void print_damaged_entries(Output& out, const brackwater_dat::ArchiveCheck& found,
                           const brackwater_dat::DatDatabase& database);

/// "N entries, M damaged", and the directory's nodes left out or damaged
/// (", 1 directory node left out"): the check's last line.
std::string check_summary(const brackwater_dat::ArchiveCheck& found);

/// What `check` prints: the damaged entries, the block map's damage that
/// names no entry, the directory's damage, the notes, then the summary
/// (`check_summary`; that line alone when `quiet`).
void print_check(Output& out, const brackwater_dat::ArchiveCheck& found,
                 const brackwater_dat::DatDatabase& database, bool quiet);

}  // namespace brackwater_tool
