#pragma once
// Shell completions, written from the tool's own commands and options: each
// option's value is completed by what its type name says it takes.
//   NAME         a file type, asked of the tool itself
//   FILE / DIR   a path / a folder
//   a|b|c        one of those words
//   anything else: nothing offered

#include <CLI/CLI.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace brackwater_tool {

/// The completion script for `shell` ("bash", "zsh" or "fish"), or why there
/// is none. "types" gives the file type names, one a line, which the scripts
/// ask for when they complete `-t`. `app` holds the configured subcommands in the table's order.
std::expected<std::string, std::string> completion_script(const CLI::App& app,
                                                          std::string_view shell);

}  // namespace brackwater_tool
