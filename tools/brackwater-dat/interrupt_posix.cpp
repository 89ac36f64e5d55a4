#include <pthread.h>
#include <signal.h>

#include <thread>

#include "interrupt.hpp"

namespace brackwater_tool {

// SIGINT and SIGTERM are blocked in the thread that makes the `Interrupts`,
// and so in every thread it starts after; one thread waits for them with
// sigwait. No handler runs, so nothing global is touched. SIGUSR1, sent to
// that thread alone, ends its wait when the `Interrupts` goes.
struct Interrupts::Watch {
  sigset_t old_mask{};
  std::thread waiter;
};

Interrupts::Interrupts() : watch_(std::make_unique<Watch>()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, &watch_->old_mask);
  watch_->waiter = std::thread([this, set] {
    for (;;) {
      int got = 0;
      if (sigwait(&set, &got) != 0 || got == SIGUSR1) return;
      int none = 0;
      signal_.compare_exchange_strong(none, got);
      stop_.request_stop();
    }
  });
}

Interrupts::~Interrupts() {
  pthread_kill(watch_->waiter.native_handle(), SIGUSR1);
  watch_->waiter.join();
  pthread_sigmask(SIG_SETMASK, &watch_->old_mask, nullptr);
}

}  // namespace brackwater_tool
