/*
 * Answers the console questions through Win32 console calls and rebuilds the arguments from the
 * UTF-16 command line, falling back to argv when that cannot be split.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "console.hpp"

namespace brackwater_tool {
namespace {

HANDLE handle_of(int stream) {
  return ::GetStdHandle(stream == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::string utf8_of(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating NUL, so 1 is an empty text and 0 a failed conversion; both
  // give an empty string.
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

bool is_terminal(int stream) {
  DWORD mode = 0;
  // The call fails for a file or a pipe, which tells them from a console.
  return ::GetConsoleMode(handle_of(stream), &mode) != 0;
}

int terminal_width(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle_of(stream), &info)) {
    // Both edges are inclusive: columns 0 to 119 make 120.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

void set_binary_stdout() {
  // Text already buffered must leave under the old mode.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8_of(words[i]));
  ::LocalFree(words);
  return out;
}

}  // namespace brackwater_tool
