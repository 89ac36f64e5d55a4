#pragma once
/// The directory as a checker sees it. A reader takes the tree as it reads:
/// of an id listed twice the copy met last in the walk wins, and entries out
/// of order are sorted. A sound tree shows neither, nor an inner node without
/// entries; a checker says where each is, as notes (the archive still reads
/// as the format says).
///
///     for (const std::string& note : brackwater_dat::check_directory(database).notes) print(note);

#include <cstdint>
#include <string>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat {

struct DirectoryReport {
  /// Damage: each node a salvaging open left out ("directory node at
  /// 0x01460000 cannot be read (IO error: failed to fill whole buffer at
  /// 0x01460000); its entries and the nodes below it are left out").
  std::vector<std::string> damage;
  /// How many of `damage`'s texts, the first ones, name nodes a salvaging
  /// open left out (`DatDatabase::lost_nodes`); the rest the checker found.
  std::size_t left_out = 0;
  /// What the nodes the directory lost still hold, found among the blocks no
  /// one owns ("lost: 12 entries in 2 directory nodes at 0x00012000,
  /// 0x00012800"; `find_lost_entries`): shown with the damage, counted as no node.
  std::vector<std::string> lost;
  /// "file 06000002 is listed 2 times (directory nodes at 0x00001000,
  /// 0x00002000); the copy in the node at 0x00002000 is read", "file 06000002
  /// is listed 2 times in directory node at 0x00001000; the last copy is
  /// read", "directory node
  /// at 0x00001000: file 06000003 comes after file 06000005", "directory node
  /// at 0x00001000: file 06000003 comes after file 06000005 of the node at
  /// 0x00002000 in the tree's order", "directory node at 0x00001000: an
  /// inner node with no entries". At most `kMostShown` are kept; `count`
  /// counts them all.
  std::vector<std::string> notes;
  std::uint64_t count = 0;

  static constexpr std::size_t kMostShown = 1000;
};

/// The damage and the notes of `database`'s directory. Reads nothing where
/// opening found the tree tidy (`DatDatabase::directory_tidy`), else every
/// node once more.
DirectoryReport check_directory(const DatDatabase& database);

}  // namespace brackwater_dat
