#pragma once
/// The archive's blocks as a file-system checker sees them: every block of
/// every directory node and every file's chain, the header's bytes and the
/// free list, each with its owner. Bytes that are all well-formed can still be
/// broken in ways no single read sees: an entry pointed at a directory node,
/// two files whose chains run into the same block, a block on the free list
/// that a file still uses. This finds them, and the space no one owns.
///
/// Blocks need not lie on multiples of `block_size`, so overlaps are found by
/// byte ranges: the ranges are sorted and swept, one small record a block
/// (12 bytes) and a bit for every `block_size` bytes of the file, never a map
/// of every byte. A chain is followed until it meets a block another owner
/// took first: however many entries share one chain, its blocks are walked
/// once, so the work is bounded by the file's length, not by what its
/// directory claims.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brackwater_dat/block_report.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/threads.hpp"

namespace brackwater_dat {

/// Maps every block of `database` to its owners and reports what is claimed
/// twice and what no one owns. A chain that cannot be followed (damage a read
/// reports) counts as far as it goes. Reads only next pointers, through a
/// stretch of the file at a time. Once `stop` is requested (seen within 64Ki
/// blocks of a chain), it ends soon with an empty map.
BlockMap map_blocks(const DatDatabase& database, StopToken stop = {});
/// `map_blocks` a slice at a time, for a host of one thread that answers
/// requests between the slices (a page's worker): each `step` walks the
/// chains of the next files, in the order they lie, until about `bytes` of
/// them are walked; `finish`, once `step` says every chain is walked, gives
/// the map `map_blocks` gives. It refers to `database`, which must outlive it.
/// Once `stop` is requested, `step` ends at once and `finish` gives an empty map.
class BlockMapWalk {
 public:
  explicit BlockMapWalk(const DatDatabase& database, StopToken stop = {});
  BlockMapWalk(BlockMapWalk&&) noexcept;
  BlockMapWalk& operator=(BlockMapWalk&&) noexcept;
  ~BlockMapWalk();

  /// Walks the next files' chains, at least one file's, until their stored
  /// sizes reach `bytes`; true once every chain is walked.
  bool step(std::uint64_t bytes);
  /// The map: the free list walked, the blocks sorted and swept. Walks what
  /// `step` left first.
  BlockMap finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// `map_blocks`' report alone, its chains walked on up to `jobs` threads (the
/// same report for any number). An archive (`Archive::blocks`) makes it once
/// and keeps it.
BlockReport check_blocks(const DatDatabase& database, unsigned jobs = 1);

}  // namespace brackwater_dat
