/*
 * Builds a directory from entries in whatever order they come, through DirectoryBuilder, and finds
 * ids in two binary searches: samples_ picks the one stretch of kStride entries that could hold
 * the id, then the search runs inside it.
 */
#include <algorithm>

#include "brackwater_dat/database.hpp"
#include "directory_builder.hpp"

namespace brackwater_dat {

Directory::Directory(std::span<const DatFileEntry> entries) {
  DirectoryBuilder builder;
  // Ranks follow the span's order, so of a repeated id the last entry stays.
  builder.start_run(0);
  for (const DatFileEntry& entry : entries) builder.append(entry);
  *this = std::move(builder).finish();
}

Directory::Directory(EntryArray entries, std::size_t size)
    : entries_(std::move(entries)), size_(size) {
  samples_.reserve((size + kStride - 1) / kStride);
  for (std::size_t at = 0; at < size; at += kStride) samples_.push_back(entries_[at].id);
}

const DatFileEntry* Directory::find(std::uint32_t id) const {
  // The stretch whose first id is the last one not above `id`.
  const auto after = std::upper_bound(samples_.begin(), samples_.end(), id);
  // The directory is empty, or `id` lies below its first entry.
  if (after == samples_.begin()) return nullptr;
  const std::size_t first = static_cast<std::size_t>(after - samples_.begin() - 1) * kStride;
  const DatFileEntry* const stretch_end = begin() + std::min(size_, first + kStride);
  const auto at = std::lower_bound(
      begin() + first, stretch_end, id,
      [](const DatFileEntry& entry, std::uint32_t wanted) { return entry.id < wanted; });
  return at != stretch_end && at->id == id ? at : nullptr;
}

}  // namespace brackwater_dat
