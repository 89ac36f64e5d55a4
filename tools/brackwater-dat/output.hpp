#pragma once
// Standard output and the terminal: writes whose failure is remembered and
// reported once, error and warning lines on standard error, paths as text.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "escape.hpp"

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

/// A size as `du -h` shows it: "512 B", then one decimal from "1.0 KiB" up
/// ("36.1 KiB", "12.5 MiB", "3.2 GiB").
std::string human_size(std::uint64_t bytes);

/// A path as UTF-8 with control characters escaped, for messages.
std::string printable(const std::filesystem::path& path);
/// The path a command-line word (UTF-8) names.
std::filesystem::path path_of_argument(std::string_view word);

}  // namespace brackwater_tool
