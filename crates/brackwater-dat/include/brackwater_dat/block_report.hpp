#pragma once
/// What the block map finds: each block with its owner, the ranges claimed
/// twice, the entries that point where no chain can start, and the space no
/// one owns (`map_blocks`, `check_blocks`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat {

/// Who owns a range of the archive file.
struct BlockOwner {
  enum class Kind : std::uint8_t {
    Header,  ///< the file's first block (or the header's bytes, where blocks are smaller)
    Node,    ///< a directory node; `value` is its position
    File,    ///< a file's chain; `value` is its id
    Free,    ///< the free list; `value` is the block's position
  };
  Kind kind = Kind::Header;
  std::uint32_t value = 0;

  /// "the header", "directory node at 0x00000400", "file 0A000001", "the free list".
  std::string describe() const;
  friend bool operator==(const BlockOwner&, const BlockOwner&) = default;
};

/// A block and who owns it. Twelve bytes.
struct OwnedBlock {
  std::uint32_t position = 0;  ///< its first byte; it runs for `block_size` bytes
  BlockOwner owner;
};

/// A range that two owners claim.
struct DoubleClaim {
  std::uint64_t position = 0;  ///< where the overlap starts
  std::uint64_t length = 0;    ///< its bytes
  BlockOwner first;            ///< the owner whose range starts first
  BlockOwner second;
  /// "file 0A000002 and directory node at 0x00000400 both claim 1024 bytes at
  /// 0x00000400", or, with the free list, "block 0x00000C00 is on the free
  /// list and file 0A000002 uses it".
  std::string text() const;
};

/// An entry whose offset no chain can start at: in the header, past the end
/// of the file, or, in an archive whose directory nodes all lie on multiples
/// of `block_size` (the grid its writer kept), off that grid. The format
/// lets a block lie anywhere, so where the nodes are off the grid, no entry
/// is held to it. The map follows no chain from there, so the bytes it would
/// read are never blamed on their owner; the entry is damaged at the blocks
/// level.
struct MisplacedEntry {
  enum class Where : std::uint8_t { Header, PastEnd, NotBlockStart };
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  Where where = Where::NotBlockStart;
  std::uint64_t file_length = 0;  ///< for the text of `PastEnd`

  /// Where the entry of `entry` points, if no chain can start there; nothing
  /// for an entry of no bytes, which has no chain. `on_grid`: the archive's
  /// nodes lie on multiples of `block_size`.
  static std::optional<Where> where_of(const DatFileEntry& entry, std::uint32_t block_size,
                                       std::uint64_t file_length, bool on_grid);
  /// "file 25000002 starts at 0x00000100, inside the header", "file 25000002
  /// starts at 0x01461800, past the end of the file (21372928 bytes)", "file
  /// 25000002 starts at 0x01353C08, not at a block's start".
  std::string text() const;
};

struct BlockReport {
  /// Damage: ranges claimed twice, in file order (a block on the free list
  /// that an owner uses among them). At most `kMostShown` are kept;
  /// `claims` counts them all.
  std::vector<DoubleClaim> damage;
  std::uint64_t claims = 0;
  /// For each file a kept claim names (the free list's aside), its id and
  /// the place in `damage` of the first such claim, ascending by id: how
  /// `damage_of` finds it. A report made by hand may leave it empty; then
  /// the claims are searched.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_claim_of_file;
  /// The ids of every file named in damage, ascending: each is damaged
  /// wherever the verdict is used.
  std::vector<std::uint32_t> damaged_files;
  /// Of those, the files whose chain runs into a block an earlier owner
  /// claims, or starts where no chain can (`misplaced`), ascending: their
  /// chain was followed no further, and a pass given this report does not
  /// read them.
  std::vector<std::uint32_t> cut_short;
  /// The entries that point where no chain can start, in id order. At most
  /// `kMostShown` are kept; `misplaced_count` counts them all.
  std::vector<MisplacedEntry> misplaced;
  std::uint64_t misplaced_count = 0;
  /// Notes, which are not damage: a free list whose length differs from
  /// `free_count`, that does not end at `free_tail`, loops or leaves the file;
  /// a header whose `file_size` is not the file's length.
  std::vector<std::string> notes;
  std::uint64_t free_blocks = 0;            ///< blocks the free list reaches
  std::uint64_t unowned_blocks = 0;         ///< whole blocks that no one owns
  std::uint64_t unowned_bytes = 0;          ///< bytes between owned ranges that no one owns
  std::uint64_t bytes_past_last_block = 0;  ///< the file's bytes after its last owned range

  static constexpr std::size_t kMostShown = 1000;

  /// Why file `id` is damaged at the blocks level: where it is misplaced,
  /// that; else the text of the first claim kept that names it, or "its chain
  /// shares bytes with another owner" beyond those; nothing when the map
  /// names it nowhere.
  std::optional<std::string> damage_of(std::uint32_t id) const;
  /// Whether file `id` is among `cut_short`: its bytes are best not read.
  bool is_cut_short(std::uint32_t id) const;

  /// The report as every face shows it, field by field in order: calls
  /// `field(name, value)` with a `std::uint64_t` or a
  /// `std::vector<std::string>`. "damage" holds every claim's text,
  /// "without_files" those that name no file (a node, the header, the free
  /// list: damage no entry's verdict carries).
  template <class Field>
  void for_each_field(Field&& field) const {
    std::vector<std::string> texts;
    std::vector<std::string> without_files;
    for (const DoubleClaim& claim : damage) {
      texts.push_back(claim.text());
      if (claim.first.kind != BlockOwner::Kind::File &&
          claim.second.kind != BlockOwner::Kind::File) {
        without_files.push_back(texts.back());
      }
    }
    field("claimed_twice", claims);
    field("damage", texts);
    field("without_files", without_files);
    field("notes", notes);
    field("free_blocks", free_blocks);
    field("unowned_blocks", unowned_blocks);
    field("unowned_bytes", unowned_bytes);
    field("bytes_past_last_block", bytes_past_last_block);
  }
};

/// Every block walked, and what the walk found.
struct BlockMap {
  /// In file order (by position, then owner kind and value). The header's bytes are
  /// not among them: they are the file's first `max(400, block_size)` bytes.
  std::vector<OwnedBlock> blocks;
  BlockReport report;
};

}  // namespace brackwater_dat
