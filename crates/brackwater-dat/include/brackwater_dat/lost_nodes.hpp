#pragma once
/// Directory nodes that the directory lost (a node zeroed, or left out past a
/// cut) but whose children survive in blocks that no one now owns: found by
/// reading each unowned block as a node and keeping only what cannot be
/// anything else.
///
///     if (auto lost = brackwater_dat::find_lost_entries(database)) report(lost->text());
///
/// Looked for in archives of blocks of 256 bytes or more (a node's entry count
/// in its first block). A block reads as a lost node when its chain of 1716 bytes lies in blocks
/// no one owns, on the block grid inside the file, and holds 1 to 61 entries
/// in ascending id order, none of them an id the directory holds, each with
/// no more bytes than the file and, where it has bytes, a first block on the
/// grid past the header and inside the file; its branch slots are all empty
/// (a leaf) or one more than its entries, each on the grid inside the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat {

struct LostEntries {
  /// Where the nodes found begin, ascending.
  std::vector<std::uint32_t> nodes;
  /// How many entries they hold, each id once.
  std::size_t held = 0;
  /// Of those, the ones whose chain lies in blocks no one owns (each block
  /// once): entries whose bytes are their own, ascending by id (the first
  /// node's copy of an id).
  std::vector<DatFileEntry> entries;
  /// "lost: 12 entries in 2 directory nodes at 0x00012000, 0x00012800"
  std::string text() const;
};

/// The lost nodes of `database`, looked for only where its directory is
/// damaged (a node left out by a salvaging open, or one the check finds
/// damaged: `check_directory`) or owns less than half the file's blocks (a
/// zeroed root reads as an empty directory); nothing when there are none.
std::optional<LostEntries> find_lost_entries(const DatDatabase& database);

}  // namespace brackwater_dat
