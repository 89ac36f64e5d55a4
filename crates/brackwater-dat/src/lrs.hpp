#pragma once
// LRS expansion inside one buffer, for reads into a caller's buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brackwater_dat::detail {

/// Expands the LRS stream that `buffer` holds into `buffer` itself, with the
/// results of `utils::decompress_lrs`. The stream moves to the buffer's tail
/// and the output grows in front of it, so a buffer reused across calls
/// allocates only when a file needs more room than any before it.
void expand_lrs_in_place(std::vector<std::uint8_t>& buffer);

/// The expanded size of an LRS stream fed in pieces, for a stream too large
/// to hold whole: fed every byte of a `stored`-byte stream, in order and in
/// pieces of any size, `produced()` is `utils::lrs_expanded_size` of the whole
/// and `declared()` its `utils::lrs_declared_size`. Holds a few bytes of state.
class LrsSizeCounter {
 public:
  explicit LrsSizeCounter(std::uint64_t stored) : stored_(stored) {}

  void feed(std::span<const std::uint8_t> piece);

  std::optional<std::uint32_t> declared() const;
  std::uint64_t produced() const { return stored_ < 4 ? stored_ : n_; }

 private:
  // One two-byte reference, once both of its bytes are in.
  void reference(unsigned b0, unsigned b1);

  std::uint64_t stored_;
  std::uint8_t head_[4] = {};
  unsigned head_got_ = 0;
  std::uint64_t limit_ = 0;  // the most the stream can give
  std::uint64_t n_ = 0;      // bytes produced so far
  unsigned mask_ = 0;
  unsigned flags_ = 0;
  int half_ = -1;  // a reference's first byte, waiting for its second
  bool done_ = false;
};

}  // namespace brackwater_dat::detail
