#pragma once
/// How long work is asked to stop: `StopToken` and `StopSource` are the
/// standard `std::stop_token` and `std::stop_source` wherever threads are
/// (every native build), and a stand-in of the same use where the C++ library
/// has none (WebAssembly without threads), so that the library's interfaces
/// read the same on both.

#if defined(_LIBCPP_HAS_NO_THREADS)
#define BRACKWATER_DAT_NO_THREADS 1
#include <memory>
#else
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
#else
using StopToken = std::stop_token;
using StopSource = std::stop_source;
#endif

}  // namespace brackwater_dat
