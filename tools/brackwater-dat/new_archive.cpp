/*
 * Declares the destination options on a command's parser and turns a failed write into a message
 * and an exit status.
 */
#include "new_archive.hpp"

#include <CLI/CLI.hpp>

#include "escape.hpp"
#include "output.hpp"

namespace brackwater_tool {

// CLI11 keeps references to `out` and `force` and fills them while parsing, so both must outlive
// the parser's use.
void add_destination_options(CLI::App& app, std::string& out, bool& force) {
  app.add_option("-o,--out", out, "the new archive, required (not the one read)")
      ->required()
      ->type_name("FILE");
  app.add_flag("-f,--force", force, "replace an existing FILE");
}

int write_failed(const brackwater_dat::writer::WriteError& error,
                 const std::filesystem::path& destination, const Interrupts& interrupts) {
  if (error.kind == brackwater_dat::writer::WriteError::Kind::Stopped) {
    fail("stopped; " + printable(destination) + " was not written");
    // Ctrl-C gives 130; a stop that no signal asked for gives 1.
    return interrupts.exit_status() != 0 ? interrupts.exit_status() : 1;
  }
  return fail(escape_controls(error.message));
}

}  // namespace brackwater_tool
