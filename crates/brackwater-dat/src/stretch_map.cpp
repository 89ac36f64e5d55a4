#include "stretch_map.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "stretches.hpp"

namespace brackwater_dat::detail {

namespace {

// What one walker found in its stretch: the blocks it claimed, as the map
// claims them (how many each chain claimed, how its walk ended), and for the
// first stretch, whose walk is the map's own, which chains were cut short.
struct StretchWalk {
  explicit StretchWalk(BlockClaims claims) : claims(std::move(claims)) {}
  BlockClaims claims;
  std::vector<ChainNote> notes;          // of a stretch after the first
  BlockRuns walked;                      // its blocks, once its walk is done
  std::vector<std::uint32_t> cut_short;  // of the first stretch
};

}  // namespace

std::optional<BlockReport> map_in_stretches(const DatDatabase& database,
                                            std::span<const DatFileEntry* const> in_order,
                                            std::size_t jobs, const StopToken& stop,
                                            const std::function<void()>& tick,
                                            const WalkEntry& walk,
                                            const MisplacedEntryFound& misplaced_entry) {
  PointerReader pointers(database);
  // The files' first blocks are their offsets, met in file order here: each
  // walker notes them by entry (8 bytes), not among the blocks it keeps, so
  // they are never sorted or merged.
  BlockClaims nodes = claims_of_nodes(database, /*first_blocks_left_out=*/true);
  const std::size_t node_blocks = nodes.blocks.size();
  std::vector<FirstBlock> first_left_out(in_order.size());
  jobs = std::max<std::size_t>(jobs, 1);
  std::vector<StretchWalk> stretches;
  stretches.reserve(jobs);
  const std::uint64_t room = nodes.room();
  const std::uint64_t slots = database.file_length() / nodes.block_size() + 1;
  for (std::size_t t = 1; t < jobs; ++t) {
    BlockClaims& claims = stretches.emplace_back(nodes).claims;
    claims.blocks.clear();  // the slots the nodes took
    // Its share of the walk: the blocks its entries' sizes need, within
    // the file's slots.
    std::uint64_t share = 0;
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    for (std::size_t k = first; k < last; ++k) share += (in_order[k]->size + room - 1) / room;
    claims.expect(static_cast<std::size_t>(std::min(share, slots)));
  }
  stretches.insert(stretches.begin(), StretchWalk(std::move(nodes)));

  fan_out(jobs, [&](std::size_t t, const StopToken& failed) {
    StretchWalk& mine = stretches[t];
    BlockClaims& claims = mine.claims;
    claims.watch(stop);  // a long chain's walk ends soon after a stop
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    // The first stretch's walk is the map's own: its chains need no notes
    // to be replayed, only which were cut short.
    const bool replayed = t != 0;
    if (replayed) mine.notes.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
      if (stop.stop_requested() || failed.stop_requested()) return;
      const DatFileEntry& entry = *in_order[k];
      if (misplaced(entry, claims)) {
        // No chain starts where it points: nothing claimed (an empty walk to
        // replay); the map's finish names it.
        if (replayed) {
          mine.notes.push_back({0, WalkStop::End, false});
        } else {
          first_left_out[k] = {0, entry.id};
        }
        if (misplaced_entry) misplaced_entry(t, entry);
      } else {
        const std::size_t before = claims.blocks.size();
        claims.begin({BlockOwner::Kind::File, entry.id});
        walk(t, entry, claims);
        if (replayed) {
          mine.notes.push_back({static_cast<std::uint32_t>(claims.blocks.size() - before),
                                claims.stop(), claims.first_left_out().has_value()});
        } else {
          if (claims.stop() == WalkStop::Other) mine.cut_short.push_back(entry.id);
          first_left_out[k] = {claims.first_left_out().value_or(0), entry.id};
        }
      }
      if (jobs == 1 && tick) tick();
    }
    if (replayed) {
      // Its blocks as runs: the 12 bytes each are given back before the
      // map's own walk grows to hold them.
      mine.walked = BlockRuns(claims.blocks, claims.block_size());
      std::vector<OwnedBlock>().swap(claims.blocks);  // `= {}` would keep the room
    }
  }, tick);
  if (stop.stop_requested()) return std::nullopt;

  // The map: the first stretch's claims, then the others' replayed.
  std::vector<std::uint32_t> cut_short = std::move(stretches[0].cut_short);
  BlockClaims claims = std::move(stretches[0].claims);
  for (std::size_t t = 1; t < jobs; ++t) {
    const auto [first, last] = stretch_of(t, jobs, in_order.size());
    replay_chains(claims, pointers, stretches[t].walked, stretches[t].notes,
                  in_order.subspan(first, last - first), cut_short,
                  std::span(first_left_out).subspan(first, last - first));
    stretches[t].walked = {};  // its blocks are not needed again
  }
  return finish_map(database, std::move(claims), pointers, node_blocks, std::move(cut_short),
                    first_left_out)
      .report;
}

std::optional<BlockReport> block_report_on_threads(const DatDatabase& database, unsigned jobs,
                                                   const StopToken& stop) {
  const std::vector<const DatFileEntry*> in_order = entries_in_file_order(database);
  const std::size_t walkers = jobs_for(jobs, in_order.size());
  if (walkers <= 1 || database.header().block_size < 5) {
    BlockMap map = map_blocks(database, stop);
    if (stop.stop_requested()) return std::nullopt;
    return std::move(map.report);
  }
  std::vector<std::optional<PointerReader>> readers(walkers);
  return map_in_stretches(database, in_order, walkers, stop, {},
                          [&](std::size_t t, const DatFileEntry& entry, BlockClaims& claims) {
                            if (!readers[t]) readers[t].emplace(database);
                            walk_chain(claims, *readers[t], entry.offset, entry.size);
                          });
}

}  // namespace brackwater_dat::detail

namespace brackwater_dat {

BlockReport check_blocks(const DatDatabase& database, unsigned jobs) {
  return *detail::block_report_on_threads(database, jobs);
}

}  // namespace brackwater_dat
