#pragma once
// The console: whether a standard stream is a terminal and how wide it is,
// binary standard output, and the command line as UTF-8. One implementation
// per platform.

#include <string>
#include <vector>

namespace brackwater_tool {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// True when standard output or standard error (`kStandardOutput`,
/// `kStandardError`) is a terminal.
bool is_terminal(int stream);
/// The terminal's width in columns, or 80 when it cannot be told.
int terminal_width(int stream);
/// Standard output passes bytes through untranslated (no CR added on Windows).
void set_binary_stdout();
/// The command line's words as UTF-8 (on Windows taken from the UTF-16 command
/// line, so that any file name comes through).
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace brackwater_tool
