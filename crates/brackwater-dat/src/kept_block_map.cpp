/*
 * Keeps one block report per open archive, filled once by whichever comes first: a request that
 * has to compute it, or a finished check that hands over its own.
 */
#include "kept_block_map.hpp"

#include "stretch_map.hpp"

namespace brackwater_dat {

BlockReport check_blocks(const DatDatabase& database, unsigned jobs) {
  return detail::kept_block_report(database, jobs);
}

detail::KeptBlockMap& kept_block_map(const DatDatabase& database) {
  return *database.kept_map_;
}

namespace detail {

void KeptBlockMapRelease::operator()(KeptBlockMap* map) const noexcept {
  delete map;
}

std::unique_ptr<KeptBlockMap, KeptBlockMapRelease> make_kept_block_map() {
  return std::unique_ptr<KeptBlockMap, KeptBlockMapRelease>(new KeptBlockMap);
}

const BlockReport& kept_block_report(const DatDatabase& database, unsigned jobs) {
  KeptBlockMap& kept = kept_block_map(database);
  // Other callers wait for the first, whose `jobs` is the one that counts. If making it throws,
  // the next call tries again.
  std::call_once(kept.made, [&] { kept.report = *block_report_on_threads(database, jobs); });
  return kept.report;
}

void keep_block_report(const DatDatabase& database, const BlockReport& report) {
  KeptBlockMap& kept = kept_block_map(database);
  // Does nothing where a report is already kept.
  std::call_once(kept.made, [&] { kept.report = report; });
}

}  // namespace detail

}  // namespace brackwater_dat
