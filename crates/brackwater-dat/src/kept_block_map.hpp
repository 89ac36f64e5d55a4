#pragma once
// The block map's findings an open archive keeps, made once on first use.

#include <mutex>

#include "brackwater_dat/block_check.hpp"

namespace brackwater_dat::detail {

struct KeptBlockMap {
  std::once_flag made;
  BlockReport report;
};

/// The handle's kept findings, made on the first call (as `map_blocks`
/// makes them, on up to `jobs` threads). Safe to call from many threads at
/// once.
const BlockReport& kept_block_report(const DatDatabase& database, unsigned jobs = 1);
/// Keeps `report`, found by a check of the whole archive, unless the handle
/// has its findings already.
void keep_block_report(const DatDatabase& database, const BlockReport& report);

}  // namespace brackwater_dat::detail
