#pragma once
// A hint that memory is about to be written, where the compiler can give one.

namespace brackwater_dat::detail {

/// Asks for the cache line holding `address` ahead of a write; does nothing
/// where the compiler has no way to ask.
inline void prefetch_for_write(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

}  // namespace brackwater_dat::detail
