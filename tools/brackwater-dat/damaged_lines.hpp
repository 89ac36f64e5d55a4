#pragma once
// The damaged entries as `check` lists them, one line each: the id, the
// type and the judge's reason, in columns.

#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/database.hpp"
#include "output.hpp"

namespace brackwater_tool {

/// Prints a line for each of `found.damaged`, in id order.
void print_damaged_entries(Output& out, const brackwater_dat::ArchiveCheck& found,
                           const brackwater_dat::DatDatabase& database);

}  // namespace brackwater_tool
