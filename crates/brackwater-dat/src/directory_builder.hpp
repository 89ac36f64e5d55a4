#pragma once
// Gathers a directory's entries in the order an in-order walk of its B-tree
// meets them, which is ascending id order in a sound tree, and gives them back
// sorted by id with each id once.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "growing_entries.hpp"

namespace brackwater_dat {

using detail::GrowingEntries;

/// Whether the 24 bytes of a stored entry at `entry` are all zero: what a
/// zeroed block leaves of the entries it held.
inline bool zero_entry(const std::uint8_t* entry) {
  return std::all_of(entry, entry + 24, [](std::uint8_t b) { return b == 0; });
}

class DirectoryBuilder {
 public:
  /// The entries appended from now on carry consecutive walk ranks from
  /// `rank`. Where an id repeats, the entry of the higher rank wins.
  void start_run(std::uint64_t rank) {
    // A run that goes on where the last one ends needs no record of its own.
    if (!runs_.empty() && runs_.back().rank + (entries_.size() - runs_.back().position) == rank) {
      return;
    }
    runs_.push_back({entries_.size(), rank});
  }

  void append(const DatFileEntry& entry) {
    if (!entries_.empty() && entries_.back().id >= entry.id) ordered_ = false;
    entries_.push_back(entry);
  }

  /// Appends `count` entries stored one after another at `bytes`, 24 bytes
  /// each, as a directory node holds them.
  void append_stored(const std::uint8_t* bytes, std::size_t count);

  /// Appends every entry `other` gathered, its walk ranks moved up by
  /// `rank`: the builder of a subtree walked on its own, whose first entry's
  /// rank in the whole walk is `rank`.
  void append_all(DirectoryBuilder&& other, std::uint64_t rank);

  std::size_t size() const { return entries_.size(); }
  /// Room for `count` entries in all.
  void reserve(std::size_t count) { entries_.reserve(count); }

  /// Whether every entry so far came above the one before it.
  bool ordered() const { return ordered_; }

  /// The directory: the entries in ascending id order, each id once.
  Directory finish() &&;

 private:
  struct Run {
    std::size_t position;  // in `entries_`
    std::uint64_t rank;
  };
  GrowingEntries entries_;
  std::vector<Run> runs_;
  bool ordered_ = true;  // every id above the one before it
};

}  // namespace brackwater_dat
