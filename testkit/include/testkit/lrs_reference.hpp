#pragma once
// The LRS decoder written out step by step, one appended byte at a time, as the
// format describes it. Tests and the differential fuzz target hold the
// library's faster decoder to it.

#include <span>

#include "testkit/bytes.hpp"

namespace testkit {

Bytes reference_decompress_lrs(std::span<const std::uint8_t> data);

}  // namespace testkit
