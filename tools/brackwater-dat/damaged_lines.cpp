/*
 * Lays out each damaged entry as one table row of id, type and reason, looking the type up in the
 * database by the entry's id.
 */
#include "damaged_lines.hpp"

#include "brackwater_dat/utils.hpp"
#include "escape.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {

void print_damaged_entries(Output& out, const brackwater_dat::ArchiveCheck& found,
                           const brackwater_dat::DatDatabase& database) {
  using Damaged = brackwater_dat::ArchiveCheck::Damaged;
  // The ID and TYPE getters read through `entry`, so it must be valid for each row.
  const std::vector<Column<Damaged>> columns = {
      {"ID", 8, true, "", [](const Damaged& e) { return brackwater_dat::utils::hex8(e.entry->id); }},
      {"TYPE", 12, true, "  ",
       [&](const Damaged& e) { return escape_controls(type_name(database, e.entry->id)); }},
      {"ERROR", 0, true, " ",
       [](const Damaged& e) { return escape_controls(escape_controls(e.reason.str())); }},
  };
  for (const Damaged& one : found.damaged) out.line(table_line(columns, &one));
}

}  // namespace brackwater_tool
