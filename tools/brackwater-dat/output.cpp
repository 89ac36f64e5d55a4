/*
 * Carries a command's results to standard output and its messages to standard error. The public
 * writers of `Output` all pass through `write`, which keeps the first error and lets the command
 * run on. `finish` must therefore come last, since it turns that error into the exit status.
 */
#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

void Output::write(const void* data, std::size_t size) {
  if (size == 0) return;
  // EIO stands in when errno is 0, so a failed write can't be stored as success.
  if (std::fwrite(data, 1, size, stdout) != size && error_ == 0) error_ = errno ? errno : EIO;
}

void Output::text(std::string_view text) {
  write(text.data(), text.size());
}

void Output::line(std::string_view text) {
  write(text.data(), text.size());
  write("\n", 1);
}

void Output::bytes(std::span<const std::uint8_t> bytes) {
  write(bytes.data(), bytes.size());
}

namespace {

// A reader that went away (`| head`) is no error worth a message. On Windows
// the C runtime reports the broken pipe (ERROR_NO_DATA) as EINVAL.
bool closed_pipe(int error) {
#ifdef _WIN32
  return error == EPIPE || error == EINVAL;
#else
  return error == EPIPE;
#endif
}

}  // namespace

int Output::finish(int status) {
  // Buffered bytes may fail only here, so the flush comes before `error_` is judged.
  if (std::fflush(stdout) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  if (error_ == 0) return status;
  // A closed pipe skips the message but still returns 1.
  if (!closed_pipe(error_)) fail(std::string("write error: ") + std::strerror(error_));
  return 1;
}

int fail(std::string_view message) {
  std::cerr << "brackwater-dat: " << message << '\n';
  return 1;
}

void warn(std::string_view message) {
  std::cerr << "brackwater-dat: warning: " << message << '\n';
}

std::string printable(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return escape_controls(std::string(text.begin(), text.end()));
}

std::filesystem::path path_of_argument(std::string_view word) {
  return std::u8string(word.begin(), word.end());
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 5242880 bytes start as 5120 KiB, and one more division gives "5.0 MiB". The bound on `unit`
  // stops at the last name.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace brackwater_tool
