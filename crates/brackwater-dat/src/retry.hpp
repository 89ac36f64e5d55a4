#pragma once
// The library's one retry loop for system calls that a signal interrupts.

#include <cerrno>

namespace brackwater_dat::detail {

/// Calls `call` (which returns `std::expected<T, int>` with an OS error number)
/// again for as long as it fails with `EINTR`; returns the first other result.
template <class Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result || result.error() != EINTR) return result;
  }
}

}  // namespace brackwater_dat::detail
