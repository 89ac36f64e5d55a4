#pragma once
// Ctrl-C and SIGTERM taken as a request to stop, not as the end of the
// process: while an `Interrupts` lives, SIGINT and SIGTERM (on Windows,
// Ctrl-C, Ctrl-Break and closing the console) only set a flag that long work
// checks between its steps, so that it can finish what it holds and tidy up.

#include <atomic>
#include <memory>
#include <stop_token>

namespace brackwater_tool {

class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  /// True once a stop was asked for. Safe from any thread.
  bool requested() const { return signal_ != 0; }
  /// Asked to stop when a signal comes.
  std::stop_token token() const { return stop_.get_token(); }
  /// The status a shell gives a process that the signal ended: 130 for
  /// SIGINT (Ctrl-C), 143 for SIGTERM; 0 while none came.
  int exit_status() const {
    const int got = signal_;
    return got == 0 ? 0 : 128 + got;
  }

 private:
  std::atomic<int> signal_ = 0;
  std::stop_source stop_;
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace brackwater_tool
