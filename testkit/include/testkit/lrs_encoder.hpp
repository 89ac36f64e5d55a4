#pragma once
// The writer's LRS encoder, under the name the tests use.

#include <span>

#include "brackwater_dat/lrs_encoder.hpp"
#include "testkit/bytes.hpp"

namespace testkit {

inline Bytes compress_lrs(std::span<const std::uint8_t> data) {
  return brackwater_dat::writer::compress_lrs(data);
}

}  // namespace testkit
