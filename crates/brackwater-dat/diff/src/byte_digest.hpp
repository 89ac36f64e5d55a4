#pragma once
// A short digest of a run of bytes, for telling whether two runs are the same
// without holding both: the bytes, four at a time, are the coefficients of a
// polynomial evaluated at a secret point modulo the prime 2^61 - 1. Two
// different runs of n bytes give one digest for at most n / 4 + 1 of the
// 2^61 - 1 points, so with a point chosen at random after the runs are made
// (a `DigestKey` of a fresh seed) they collide with a chance below n / 2^62,
// whoever made them. The length is part of the digest.

#include <array>
#include <cstdint>
#include <span>

namespace brackwater_dat::diff::detail {

struct Digest {
  std::uint64_t value = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Digest&, const Digest&) = default;
};

class DigestKey {
 public:
  /// The point: `seed` reduced into 1 ... 2^61 - 2.
  explicit DigestKey(std::uint64_t seed);
  /// A key from the system's source of randomness.
  static DigestKey random();

  Digest of(std::span<const std::uint8_t> bytes) const;
  /// The same digest, by Horner's rule a word at a time: what `of` is held to.
  Digest of_slowly(std::span<const std::uint8_t> bytes) const;

 private:
  std::array<std::uint64_t, 8> powers_{};  // the point's powers 1 ... 8
};

}  // namespace brackwater_dat::diff::detail
