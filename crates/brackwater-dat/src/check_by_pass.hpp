#pragma once
// The check as the findings of one pass: the archive's check and the
// database's (`check_archive`) differ only in whose pass runs.

#include <functional>

namespace brackwater_dat {
class DatDatabase;
struct ArchiveCheck;
struct PassEntry;
struct PassOptions;
struct PassResult;
}  // namespace brackwater_dat

namespace brackwater_dat::detail {

// Runs a pass with these options and this visitor (`for_each_entry`, or an
// archive's own).
using PassRunner = std::function<PassResult(PassOptions, const std::function<void(const PassEntry&)>&)>;

// Every entry's verdict by `run`, the damaged ones listed, the records'
// notes and the directory's; the block map is left to the caller, who gave
// it or had the pass make it.
ArchiveCheck check_by_pass(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& each,
                           const PassRunner& run);

}  // namespace brackwater_dat::detail
