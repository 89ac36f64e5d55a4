#pragma once
// The block map's findings an open archive keeps, made once on first use.

#include <mutex>

#include "brackwater_dat/block_check.hpp"

namespace brackwater_dat::detail {

struct KeptBlockMap {
  std::once_flag made;
  BlockReport report;
};

/// The handle's kept findings, made (by `map_blocks`) on the first call.
/// Safe to call from many threads at once.
const BlockReport& kept_block_report(const DatDatabase& database);
/// Keeps `report`, found by a check of the whole archive, unless the handle
/// has its findings already.
void keep_block_report(const DatDatabase& database, const BlockReport& report);

}  // namespace brackwater_dat::detail
