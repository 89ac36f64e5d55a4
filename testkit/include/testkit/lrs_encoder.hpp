#pragma once
// A greedy LRS encoder: the stream utils::decompress_lrs expands back to `data`.

#include <span>

#include "testkit/bytes.hpp"

namespace testkit {

/// Encodes `data` (at most 4 GiB - 1 bytes) as a 4-byte declared size and flag
/// groups of literals and back-references (offset 1..4095, length 2..17).
Bytes compress_lrs(std::span<const std::uint8_t> data);

}  // namespace testkit
