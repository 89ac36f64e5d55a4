#pragma once
// The slow judge every fast path is held to: one thread, the whole file in
// memory, no pieces, no stretches, no replay, no caches. It walks the chains
// by the format's rules (a block's first 4 bytes point at the next; a last
// block whose bytes run on delivers them from the blocks after it), claims
// the slot of `block_size` bytes each block starts in, the directory's nodes
// first and then the files in the order they begin, and compares the byte
// ranges every owner claimed pair by pair. Then it reads every file as a
// strict read does and gives each entry its verdict by the judge's rule.
// Meant to be checked by eye, not to be quick: archives of a few hundred
// blocks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/judge.hpp"
#include "testkit/bytes.hpp"

namespace testkit {

struct ReferenceFindings {
  /// Every damaged entry and its level.
  std::map<std::uint32_t, brackwater_dat::Damage> damaged;
  /// The files whose chain shares bytes with another owner, or starts where
  /// no chain can.
  std::set<std::uint32_t> named;
  /// Of those, the files whose walk stopped at a slot another owner took
  /// first, or that start where no chain can.
  std::set<std::uint32_t> cut_short;
  /// Whether any two owners claim the same bytes.
  bool claimed_twice = false;
  std::uint64_t free_blocks = 0;
  std::uint64_t unowned_blocks = 0;
  std::uint64_t unowned_bytes = 0;
  std::uint64_t bytes_past_last_block = 0;
  /// The free list's notes and the header's, as the map words them.
  std::vector<std::string> notes;
  /// The expanded bytes of every entry whose bytes are sound.
  std::map<std::uint32_t, Bytes> sound_bytes;
};

/// Judges the archive whose whole file is `image`, opened as `database`
/// (whose directory and node positions it takes as given).
ReferenceFindings judge_by_reference(std::span<const std::uint8_t> image,
                                     const brackwater_dat::DatDatabase& database);

}  // namespace testkit
