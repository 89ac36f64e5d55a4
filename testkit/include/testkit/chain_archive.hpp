#pragma once
// Small archives of every chain shape, made from a string of choices: blocks
// at random slots or one after another, last blocks whose bytes run on over
// the blocks after them, chains that share blocks, loop, leave the file or are
// cut with it, compressed and stored files, DID mapper records, a free list
// that strays. The same choices make the same archive, so a fuzz input or a
// seed names one exactly.

#include <cstdint>
#include <random>
#include <span>

#include "testkit/bytes.hpp"

namespace testkit {

/// Where the choices come from: the bytes of a fuzz input, read in turn (a
/// spent input gives 0 from then on), or a seeded generator.
class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit Choices(std::uint64_t seed) : random_(seed), seeded_(true) {}

  /// A number in 0 ... n - 1 (0 for n of 0).
  std::uint32_t pick(std::uint32_t n);
  /// True about once in `n` picks.
  bool one_in(std::uint32_t n) { return pick(n) == 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::mt19937_64 random_;
  bool seeded_ = false;
};

/// An archive of up to a dozen files (ids 06000001 on, a few of them DID
/// mapper records 25000001 on) in blocks of 256, 512 or 1024 bytes, a root
/// leaf or an inner root with two leaves, and what the choices do to it.
Bytes make_chain_archive(Choices& choices);

}  // namespace testkit
