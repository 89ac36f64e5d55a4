/*
 * Turns the findings of a block check into sentences and answers per-file questions about them.
 * `BlockOwner::describe` supplies the wording that `DoubleClaim::text` joins, and
 * `BlockReport::damage_of` picks which finding speaks for a file id. The lookups are binary
 * searches, so `damaged_files`, `misplaced`, `first_claim_of_file` and `cut_short` must be in
 * ascending order before anything is asked.
 */
#include "brackwater_dat/block_report.hpp"

#include <algorithm>

#include "brackwater_dat/hex.hpp"

namespace brackwater_dat {

std::string BlockOwner::describe() const {
  switch (kind) {
    case Kind::Header:
      return "the header";
    case Kind::Node:
      return "directory node at 0x" + utils::hex8(value);
    case Kind::File:
      return "file " + utils::hex8(value);
    case Kind::Free:
      return "the free list";
  }
  return "?";
}

std::string DoubleClaim::text() const {
  // When `first` is not the free list, `free` is merely `second` and may be a file or node, so the
  // kinds are tested again below. Two free-list claims fall through to the general wording.
  const BlockOwner& free = first.kind == BlockOwner::Kind::Free ? first : second;
  const BlockOwner& user = first.kind == BlockOwner::Kind::Free ? second : first;
  if (free.kind == BlockOwner::Kind::Free && user.kind != BlockOwner::Kind::Free) {
    return "block 0x" + utils::hex8(free.value) + " is on the free list and " + user.describe() +
           " uses it";
  }
  return first.describe() + " and " + second.describe() + " both claim " + std::to_string(length) +
         " bytes at 0x" + utils::hex8(static_cast<std::uint32_t>(position));
}

std::optional<MisplacedEntry::Where> MisplacedEntry::where_of(const DatFileEntry& entry,
                                                             std::uint32_t block_size,
                                                             std::uint64_t file_length,
                                                             bool on_grid) {
  // An empty file has no chain to misplace; the zero block size must also leave here, before the
  // modulo below divides by it.
  if (entry.size == 0 || block_size == 0) return std::nullopt;
  if (entry.offset >= file_length) return Where::PastEnd;
  // With 256-byte blocks the header ends at 400; with 1024-byte blocks, at 1024. An offset of 5376
  // then passes, but on the grid leaves remainder 256 and is `NotBlockStart`.
  const std::uint64_t header_end =
      std::max<std::uint64_t>(DatHeader::kPosition + DatHeader::kSize, block_size);
  if (entry.offset < header_end) return Where::Header;
  if (on_grid && entry.offset % block_size != 0) return Where::NotBlockStart;
  return std::nullopt;
}

std::string MisplacedEntry::text() const {
  const std::string start = "file " + utils::hex8(id) + " starts at 0x" + utils::hex8(offset);
  switch (where) {
    case Where::Header:
      return start + ", inside the header";
    case Where::PastEnd:
      return start + ", past the end of the file (" + std::to_string(file_length) + " bytes)";
    case Where::NotBlockStart:
      return start + ", not at a block's start";
  }
  return start;
}

std::optional<std::string> BlockReport::damage_of(std::uint32_t id) const {
  // Nothing is returned only for an undamaged file; past this line every path yields a text.
  if (!std::binary_search(damaged_files.begin(), damaged_files.end(), id)) return std::nullopt;
  // In id order: a binary search.
  const auto misplaced_at = std::lower_bound(
      misplaced.begin(), misplaced.end(), id,
      [](const MisplacedEntry& m, std::uint32_t wanted) { return m.id < wanted; });
  if (misplaced_at != misplaced.end() && misplaced_at->id == id) return misplaced_at->text();
  if (!first_claim_of_file.empty()) {
    // Index 0 sorts before any other for the same id, so this lands on the file's lowest index
    // into `damage`.
    const auto at = std::lower_bound(first_claim_of_file.begin(), first_claim_of_file.end(),
                                     std::pair<std::uint32_t, std::uint32_t>{id, 0});
    if (at != first_claim_of_file.end() && at->first == id) return damage[at->second].text();
    return "its chain shares bytes with another owner";
  }
  // Without the index, scan for the first claim naming the file.
  for (const DoubleClaim& claim : damage) {
    if (claim.first.kind == BlockOwner::Kind::Free || claim.second.kind == BlockOwner::Kind::Free) {
      continue;  // the free list's damage, never a file's
    }
    for (const BlockOwner& owner : {claim.first, claim.second}) {
      if (owner.kind == BlockOwner::Kind::File && owner.value == id) return claim.text();
    }
  }
  return "its chain shares bytes with another owner";
}

bool BlockReport::is_cut_short(std::uint32_t id) const {
  return std::binary_search(cut_short.begin(), cut_short.end(), id);
}

}  // namespace brackwater_dat
