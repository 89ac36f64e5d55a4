#include "byte_digest.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace brackwater_dat::diff::detail {

namespace {

constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;

__extension__ using Wide = unsigned __int128;  // GCC's and Clang's, on every target built

// v mod 2^61 - 1, for any v below 2^128: 2^61 is 1 there, so v's three
// parts of 61 bits (the last of 6) add up to it.
std::uint64_t reduce(Wide v) {
  std::uint64_t folded = (static_cast<std::uint64_t>(v) & kPrime) +
                         (static_cast<std::uint64_t>(v >> 61) & kPrime) +
                         static_cast<std::uint64_t>(v >> 122);  // below 2^63
  folded = (folded & kPrime) + (folded >> 61);
  return folded >= kPrime ? folded - kPrime : folded;
}

// a * b mod 2^61 - 1, for a and b below it.
std::uint64_t multiply(std::uint64_t a, std::uint64_t b) { return reduce(static_cast<Wide>(a) * b); }

// a + b mod 2^61 - 1, for a below it and b below 2^62.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;  // below 2^63
  sum = (sum & kPrime) + (sum >> 61);
  return sum >= kPrime ? sum - kPrime : sum;
}

// The little-endian word of up to four bytes at `at`.
std::uint32_t word_at(const std::uint8_t* at, std::size_t n) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint32_t{at[i]} << (8 * i);
  return word;
}

}  // namespace

DigestKey::DigestKey(std::uint64_t seed) {
  powers_[0] = seed % (kPrime - 1) + 1;
  for (std::size_t k = 1; k < powers_.size(); ++k) powers_[k] = multiply(powers_[k - 1], powers_[0]);
}

DigestKey DigestKey::random() {
  std::random_device source;
  const std::uint64_t seed = (std::uint64_t{source()} << 32) | source();
  return DigestKey(seed);
}

Digest DigestKey::of(std::span<const std::uint8_t> bytes) const {
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t value = 0;
  // Eight words a step: h * x^8 + w1 * x^7 + ... + w8, its products
  // independent and summed unreduced (each below 2^93, the first below
  // 2^122: the sum fits in 128 bits), reduced once.
  while (left >= 32) {
    Wide sum = static_cast<Wide>(value) * powers_[7];
    for (std::size_t k = 0; k < 8; ++k) {
      std::uint32_t word = 0;
      std::memcpy(&word, at + 4 * k, 4);
      if constexpr (std::endian::native == std::endian::big) word = word_at(at + 4 * k, 4);
      sum += k == 7 ? Wide{word} : static_cast<Wide>(word) * powers_[6 - k];
    }
    value = reduce(sum);
    at += 32;
    left -= 32;
  }
  while (left > 0) {
    const std::size_t n = left < 4 ? left : 4;
    value = add(multiply(value, powers_[0]), word_at(at, n));
    at += n;
    left -= n;
  }
  return {value, bytes.size()};
}

Digest DigestKey::of_slowly(std::span<const std::uint8_t> bytes) const {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::size_t n = bytes.size() - i < 4 ? bytes.size() - i : 4;
    value = add(multiply(value, powers_[0]), word_at(bytes.data() + i, n));
  }
  return {value, bytes.size()};
}

}  // namespace brackwater_dat::diff::detail
