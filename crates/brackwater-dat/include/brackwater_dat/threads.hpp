#pragma once
/// What the library's interfaces use of threads: `StopToken` and
/// `StopSource` (how work is asked to stop) and `Mutex` are the standard
/// `std::stop_token`, `std::stop_source` and `std::mutex` wherever threads are
/// (every native build), and stand-ins of the same use where the C++ library
/// has none (WebAssembly without threads: there a mutex has nothing to do),
/// so that the library and its faces read the same on both.

#if defined(_LIBCPP_HAS_NO_THREADS)
#define BRACKWATER_DAT_NO_THREADS 1
#include <memory>
#else
#include <mutex>
#include <stop_token>
#endif

namespace brackwater_dat {

#if defined(BRACKWATER_DAT_NO_THREADS)
/// Whether a stop was asked for, by the source it came from; a token made
/// without a source is never stopped.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const { return asked_ && *asked_; }

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<const bool> asked) : asked_(std::move(asked)) {}
  std::shared_ptr<const bool> asked_;
};

/// Asks its tokens to stop.
class StopSource {
 public:
  StopToken get_token() const { return StopToken(asked_); }
  bool request_stop() {
    const bool first = !*asked_;
    *asked_ = true;
    return first;
  }
  bool stop_requested() const { return *asked_; }

 private:
  std::shared_ptr<bool> asked_ = std::make_shared<bool>(false);
};

/// Nothing to lock where there is one thread (`std::lock_guard` takes it).
struct Mutex {
  void lock() {}
  void unlock() {}
};
#else
using StopToken = std::stop_token;
using StopSource = std::stop_source;
using Mutex = std::mutex;
#endif

}  // namespace brackwater_dat
