#pragma once
// The manual page, written from the tool's own command table and options, so
// that it cannot drift from what the tool takes.

#include <CLI/CLI.hpp>
#include <string>

namespace brackwater_tool {

/// The whole page in roff (man(7)): name, synopsis, description, a section
/// per command with its usage, options, examples and exit statuses, then the
/// exit statuses, environment and files of every command. `app` holds the
/// configured subcommands in the table's order.
std::string manual_page(const CLI::App& app, std::string_view version);

}  // namespace brackwater_tool
