#pragma once
// Standard output and the terminal: writes whose failure is remembered and
// reported once, error and warning lines on standard error, terminal queries.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace brackwater_tool {

/// Standard output. Every write goes through here, so that a failed write (a
/// full disk, /dev/full) is remembered and `finish` can report it.
class Output {
 public:
  void text(std::string_view text);
  void line(std::string_view text);
  void bytes(std::span<const std::uint8_t> bytes);
  /// Flushes; returns `status`, or 1 after printing "brackwater-dat: write
  /// error: ..." when a write failed. A closed pipe (EPIPE) stays quiet.
  int finish(int status);

 private:
  void write(const void* data, std::size_t size);
  int error_ = 0;  // errno of the first failed write
};

/// Prints "brackwater-dat: " + `message` on standard error; returns 1.
int fail(std::string_view message);
/// Prints "brackwater-dat: warning: " + `message` on standard error.
void warn(std::string_view message);

/// True when standard output (fd 1) or standard error (fd 2) is a terminal.
bool is_terminal(int fd);
/// The terminal's width in columns, or 80 when it cannot be told.
int terminal_width(int fd);

/// `text` with control characters (C0, DEL and C1) written as \u0081, so that
/// a name from an archive cannot move the cursor or change the terminal.
std::string escape_controls(std::string_view text);

}  // namespace brackwater_tool
