/*
 * Answers the console questions with isatty and the TIOCGWINSZ ioctl; arguments are copied byte
 * for byte, and standard output needs no mode change.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "console.hpp"

namespace brackwater_tool {

bool is_terminal(int stream) {
  return ::isatty(stream) == 1;
}

int terminal_width(int stream) {
  winsize size{};
  if (::ioctl(stream, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void set_binary_stdout() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace brackwater_tool
