#include <windows.h>

#include "interrupt.hpp"

namespace brackwater_tool {
namespace {

// A console control handler takes no argument, so the one `Interrupts` alive
// is found through these pointers (set and cleared by its constructor and
// destructor only).
std::atomic<std::atomic<int>*> g_flag = nullptr;
std::atomic<std::stop_source*> g_stop = nullptr;

BOOL WINAPI on_control(DWORD event) {
  std::atomic<int>* flag = g_flag;
  std::stop_source* stop = g_stop;
  if (flag == nullptr || stop == nullptr) return FALSE;
  // Ctrl-C counts as SIGINT (2); Ctrl-Break and closing the console as SIGTERM (15).
  int none = 0;
  flag->compare_exchange_strong(none, event == CTRL_C_EVENT ? 2 : 15);
  stop->request_stop();
  return TRUE;
}

}  // namespace

struct Interrupts::Watch {};

Interrupts::Interrupts() {
  g_flag = &signal_;
  g_stop = &stop_;
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

Interrupts::~Interrupts() {
  ::SetConsoleCtrlHandler(on_control, FALSE);
  g_flag = nullptr;
  g_stop = nullptr;
}

}  // namespace brackwater_tool
