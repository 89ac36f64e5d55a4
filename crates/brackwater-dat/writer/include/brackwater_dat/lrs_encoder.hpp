#pragma once
/// A greedy LRS encoder: the stream the reader's expansion turns back into
/// `data`, byte for byte.

#include <cstdint>
#include <span>
#include <vector>

namespace brackwater_dat::writer {

/// Encodes `data` (under 4 GiB) as a 4-byte declared size and flag groups of
/// literals and back-references (offset 1..4095, length 2..17), the longest
/// match among the last 48 places that start with the same three bytes.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data);

}  // namespace brackwater_dat::writer
