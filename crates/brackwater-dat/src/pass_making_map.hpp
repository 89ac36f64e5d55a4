#pragma once
// The whole-archive pass that makes the block map from its own reads, so
// that the archive is read once for both.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brackwater_dat {
class DatDatabase;
struct BlockReport;
struct PassEntry;
struct PassOptions;
struct PassResult;
}  // namespace brackwater_dat

namespace brackwater_dat::detail {

// A note on a record that decodes but lists a key twice, kept by its id.
struct RecordNote {
  std::uint32_t id;
  std::string text;
};

// Keeps `item`'s note, where it is a record that lists a key twice.
void note_record(const PassEntry& item, std::vector<RecordNote>& notes);

// Every entry of the archive, read in file order on `options.jobs` threads
// whose strict reads note the blocks they visit (`map_in_stretches`); the map
// goes to `map`. Each entry is handed to `visit` once the map is made, with
// its verdict by the judge's rule (what its read found joined with the
// map's word on it) and no bytes; `options.on_read` sees it as it is read.
// An entry a thread left unread because its chain met a block claimed
// before is damaged by blocks where the map cut it short, and read now
// otherwise (rare: its walk stopped at a block only its own stretch had
// claimed). Takes `options`' jobs, stop, tick, on_read and read_gives.
PassResult pass_making_map(const DatDatabase& database, const PassOptions& options,
                           const std::function<void(const PassEntry&)>& visit, BlockReport& map);

}  // namespace brackwater_dat::detail
