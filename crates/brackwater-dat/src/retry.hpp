#pragma once
// The library's one retry loop for system calls that a signal interrupts.

#include "brackwater_dat/error.hpp"

namespace brackwater_dat::detail {

/// Calls `call` (which returns `std::expected<T, int>` with an OS error number)
/// again for as long as it fails with `os_error::interrupted` (`EINTR` on POSIX);
/// returns the first other result.
template <class Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result || result.error() != os_error::interrupted) return result;
  }
}

}  // namespace brackwater_dat::detail
