#pragma once
// A mutex and its scoped lock: the standard ones wherever threads are, and
// ones that do nothing where there are none (WebAssembly without threads).

#include "brackwater_dat/stop.hpp"

#if !defined(BRACKWATER_DAT_NO_THREADS)
#include <mutex>
#endif

namespace brackwater_dat::detail {

#if defined(BRACKWATER_DAT_NO_THREADS)
struct Mutex {
  void lock() {}
  void unlock() {}
};
#else
using Mutex = std::mutex;
#endif

class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace brackwater_dat::detail
