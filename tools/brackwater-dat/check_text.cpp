#include "check_text.hpp"

#include "brackwater_dat/hex.hpp"
#include "directory_summary.hpp"
#include "escape.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;

void print_damaged_entries(Output& out, const ArchiveCheck& found, const DatDatabase& database) {
  using Damaged = ArchiveCheck::Damaged;
  const std::vector<Column<Damaged>> columns = {
      {"ID", 8, true, "", [](const Damaged& e) { return utils::hex8(e.entry->id); }},
      {"TYPE", 12, true, "  ",
       [&](const Damaged& e) { return escape_controls(type_name(database, e.entry->id)); }},
      {"ERROR", 0, true, " ", [](const Damaged& e) { return escape_controls(e.reason.str()); }},
  };
  for (const Damaged& one : found.damaged) out.line(table_line(columns, &one));
}

std::string check_summary(const ArchiveCheck& found) {
  return std::to_string(found.entries) + " entries, " + std::to_string(found.damaged.size()) +
         " damaged" + directory_summary(found.directory);
}

void print_check(Output& out, const ArchiveCheck& found, const DatDatabase& database, bool quiet) {
  const std::string summary = check_summary(found);
  if (quiet) return out.line(summary);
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

}  // namespace brackwater_tool
