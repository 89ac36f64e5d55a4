#pragma once
// The block map's walk: each chain's blocks claimed in turn, by the slot of
// `block_size` bytes they start in, so that a chain stops where it meets
// bytes another owner claimed first. The map walks chains itself, reading
// their next pointers; the check's pass instead lets each strict read note
// the blocks it visits, so that the archive is read once for both.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brackwater_dat/block_report.hpp"
#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/threads.hpp"
#include "file_pieces.hpp"
#include "read_plan.hpp"

namespace brackwater_dat::detail {

/// How a chain's walk ended.
enum class WalkStop : std::uint8_t {
  Walking,  ///< not yet
  End,      ///< its bytes ran out, or it left the file or met a 0 pointer
  Other,    ///< it met a block whose slot another owner claimed first: cut short
  Own,      ///< it met a slot it claimed itself: a loop
};

/// Next pointers read through pieces of the file kept in memory
/// (`FilePieces`) where a piece is worth reading (`ReadPlan`): chains walked
/// in file order, or whose blocks lie scattered within a few MiB, cost a
/// read a piece, not a read a block; blocks at random a read of 4 bytes each.
class PointerReader {
 public:
  explicit PointerReader(const DatDatabase& database);
  /// The 4-byte pointer at `position`, if the file holds it.
  std::optional<std::uint32_t> at(std::uint64_t position) {
    std::uint8_t bytes[4];
    if (plan_.through_pieces(position, sizeof bytes, pieces_)) {
      if (!pieces_.copy(bytes, position)) return std::nullopt;
    } else if (position + sizeof bytes > database_.file_length() ||
               !database_.read_bytes(position, bytes)) {
      return std::nullopt;
    }
    return load_u32_le(bytes);
  }

 private:
  const DatDatabase& database_;
  FilePieces pieces_;
  ReadPlan plan_;
};

/// The blocks claimed so far, in the order they were walked, and which slots
/// they took. One walker fills one; the check's threads each fill their own.
class BlockClaims final : public ChainWatcher {
 public:
  explicit BlockClaims(const DatDatabase& database);

  /// Starts the chain of `owner`. Its own blocks, for telling a loop from a
  /// meeting, are those claimed from here on, or from `own_first` on.
  void begin(BlockOwner owner, std::optional<std::size_t> own_first = std::nullopt) {
    owner_ = owner;
    own_first_ = own_first.value_or(blocks.size());
    claimed_ = 0;
    first_left_out_.reset();
    stop_ = WalkStop::Walking;
  }
  /// From now on a file's first block, where it takes a free slot, is not
  /// kept in `blocks` (`first_left_out` tells): it is the entry's offset, so
  /// a caller walking entries in file order has it, in order, already. On
  /// an archive of one-block files that spares nearly every block kept.
  void leave_out_first_blocks() { leave_out_firsts_ = true; }
  /// From now on a read that notes its blocks here ends (as cut short) within
  /// 64Ki blocks of `stop` being requested, so that a long chain does not
  /// hold up the stop of a check. What is claimed after a stop is not to be
  /// used.
  void watch(StopToken stop) { watched_ = std::move(stop); }
  /// The chain's next block, in chain order. False only when the chain is cut
  /// short there (`WalkStop::Other`: the block is kept, for the sweep to
  /// report). Once the walk has ended, blocks are ignored.
  bool enter(std::uint32_t block) override {
    if (stop_ != WalkStop::Walking) return true;
    if ((++entered_ & 0xFFFF) == 0 && watched_.stop_requested()) {
      stop_ = WalkStop::Other;
      return false;
    }
    if (block == 0 || block + block_size_ > length_) {
      stop_ = WalkStop::End;
      return true;
    }
    if (block < header_end_) {
      keep(block);
      stop_ = WalkStop::Other;
      return false;
    }
    const std::uint64_t slot = slot_of(block);
    if (taken_[slot]) {
      keep(block);
      return meet(slot);
    }
    taken_[slot] = true;
    if (claimed_ == 0 && leave_out_firsts_ && owner_.kind == BlockOwner::Kind::File) {
      first_left_out_ = block;
    } else {
      keep(block);
    }
    ++claimed_;
    return true;
  }
  /// Ends the chain's walk where its bytes end, unless it ended already.
  WalkStop end() {
    if (stop_ == WalkStop::Walking) stop_ = WalkStop::End;
    return stop_;
  }
  WalkStop stop() const { return stop_; }
  std::size_t claimed_by_chain() const { return claimed_; }
  /// The chain's first block, where it was claimed but left out of `blocks`.
  std::optional<std::uint32_t> first_left_out() const { return first_left_out_; }

  std::uint64_t block_size() const { return block_size_; }
  std::uint64_t room() const { return block_size_ - 4; }
  /// The file's first `max(400, block_size)` bytes: the header's.
  std::uint64_t header_end() const { return header_end_; }
  std::uint64_t file_length() const { return length_; }
  /// Whether every directory node's block lies on a multiple of
  /// `block_size`: then an entry off that grid is misplaced.
  bool on_grid() const { return on_grid_; }
  void set_on_grid(bool on_grid) { on_grid_ = on_grid; }

  /// How many blocks the walk is expected to keep (what the directory's
  /// sizes add up to, bounded by the file's slots): once `blocks` outgrows
  /// what was reserved at first, it grows to this at once, not by doubling,
  /// so that a long walk holds no room it will not use.
  void expect(std::size_t blocks_expected) { expected_ = blocks_expected; }
  /// Every block claimed, in walk order.
  std::vector<OwnedBlock> blocks;

 private:
  void keep(std::uint32_t block) {
    if (blocks.size() == blocks.capacity() && blocks.capacity() < expected_) {
      blocks.reserve(expected_);
    }
    blocks.push_back({block, owner_});
  }
  // The chain's block starts in `slot`, taken before: by the chain itself
  // (a loop) or by another owner (cut short). Ends the walk.
  bool meet(std::uint64_t slot);
  // The slot a block starts in: a shift where `block_size` is a power of
  // two, as it nearly always is, else a division.
  std::uint64_t slot_of(std::uint32_t block) const {
    return shift_ != 0 ? block >> shift_ : block / static_cast<std::uint32_t>(block_size_);
  }
  std::uint64_t block_size_;
  unsigned shift_ = 0;
  std::uint64_t length_;
  std::uint64_t header_end_;
  // Which slots of `block_size` bytes a claimed block starts in. Two blocks
  // that start in one slot overlap, so however many owners share a chain,
  // each slot is walked once, and the work is bounded by the file's length.
  std::vector<bool> taken_;
  BlockOwner owner_;
  std::size_t own_first_ = 0;
  std::size_t claimed_ = 0;  // slots the chain took
  std::optional<std::uint32_t> first_left_out_;
  bool leave_out_firsts_ = false;
  bool on_grid_ = true;
  std::size_t expected_ = 0;
  WalkStop stop_ = WalkStop::End;
  StopToken watched_;
  std::uint32_t entered_ = 0;  // blocks entered, for looking at `watched_` now and then
};

/// Whether the entry points where no chain can start: no walker follows it,
/// and the map's finish names it.
inline bool misplaced(const DatFileEntry& entry, const BlockClaims& claims) {
  return MisplacedEntry::where_of(entry, static_cast<std::uint32_t>(claims.block_size()),
                                  claims.file_length(), claims.on_grid())
      .has_value();
}

/// The blocks a read of a chain's bytes visits, in the order it visits them:
/// the chain's blocks by their next pointers, then, where a last block (next
/// 0) holds more than its room, the blocks its bytes run on over. The same
/// chain gives the same steps, so a walk cut off anywhere can be taken up
/// again after its first steps (`resume_chain`).
class ChainSteps {
 public:
  ChainSteps(std::uint32_t first, std::uint64_t size, std::uint64_t block_size)
      : block_(first), remaining_(size), block_size_(block_size), room_(block_size - 4) {}
  /// The next block, or nothing once the chain's bytes are done or a
  /// pointer lies outside the file.
  std::optional<std::uint32_t> next(PointerReader& pointers);

 private:
  enum class Where : std::uint8_t { Start, Chain, Spill, Done };
  std::optional<std::uint32_t> next_spilled();
  std::uint64_t block_;
  std::uint64_t remaining_;  // the chain's bytes from `block_` on
  std::uint64_t block_size_;
  std::uint64_t room_;
  std::uint64_t spill_end_ = 0;
  Where where_ = Where::Start;
};

/// Walks a chain from `block`, with `remaining` of its bytes left there,
/// reading its next pointers, and ends it. The chain was begun.
void walk_chain(BlockClaims& claims, PointerReader& pointers, std::uint32_t block,
                std::uint64_t remaining);

/// Goes on walking the chain of `entry` after a read that noted its blocks
/// stopped short of where the walk would (a read that failed), or after a
/// replay of a walker's blocks: after the steps it has claimed. Ends it.
void resume_chain(BlockClaims& claims, PointerReader& pointers, const DatFileEntry& entry);

/// Every directory node of `database` claimed, first of all owners, from the
/// blocks opening read; with `first_blocks_left_out`, the claims then leave
/// files' first blocks out (`leave_out_first_blocks`), and room is kept for
/// the others alone.
BlockClaims claims_of_nodes(const DatDatabase& database, bool first_blocks_left_out = false);

/// One walker's chains, in the order it walked them: how many blocks each
/// claimed (in `claims.blocks`, one after another) and how it ended.
struct ChainNote {
  std::uint32_t blocks = 0;
  WalkStop stop = WalkStop::End;
  bool first_left_out = false;  // its first block, claimed, is not among them
};

/// A file's first block that claims left out of their `blocks`, noted by the
/// walker as it met the entry (position 0 where none was: no block starts
/// there).
struct FirstBlock {
  std::uint32_t position = 0;
  std::uint32_t id = 0;
};

/// Block positions in walk order, kept as runs of blocks that follow one
/// another `block_size` apart: a later stretch's walk of contiguous chains
/// in a few bytes, where its blocks took 12 bytes each, while the map's own
/// walk grows to hold them all.
class BlockRuns {
 public:
  BlockRuns() = default;
  BlockRuns(std::span<const OwnedBlock> blocks, std::uint64_t block_size) : step_(block_size) {
    for (const OwnedBlock& block : blocks) {
      if (!runs_.empty() && runs_.back().count < UINT32_MAX &&
          runs_.back().first + runs_.back().count * step_ == block.position) {
        ++runs_.back().count;
      } else {
        runs_.push_back({block.position, 1});
      }
    }
  }
  /// The positions one after another, from the first.
  class Cursor {
   public:
    explicit Cursor(const BlockRuns& runs) : runs_(runs) {}
    std::uint32_t next() {
      const Run& run = runs_.runs_[run_];
      const auto position = static_cast<std::uint32_t>(run.first + within_ * runs_.step_);
      if (++within_ == run.count) {
        ++run_;
        within_ = 0;
      }
      return position;
    }
    void skip(std::uint64_t count) {
      while (count != 0) {
        const std::uint64_t left = runs_.runs_[run_].count - within_;
        if (count < left) {
          within_ += count;
          return;
        }
        count -= left;
        ++run_;
        within_ = 0;
      }
    }

   private:
    const BlockRuns& runs_;
    std::size_t run_ = 0;
    std::uint64_t within_ = 0;
  };

 private:
  struct Run {
    std::uint64_t first;
    std::uint64_t count;
  };
  std::vector<Run> runs_;
  std::uint64_t step_ = 1;
};

/// Claims the chains that walkers of later stretches noted (`notes[k]` of
/// `entries[k]`, their blocks in `walked`) into `claims`, as one walk
/// of them all in that order would: a chain stops at the first slot taken
/// before it, and goes on (reading pointers) where its walker stopped at a
/// slot that only its own stretch had taken. Adds the ids of the chains cut
/// short to `cut_short`, and notes in `first_left_out[k]` the first block of
/// `entries[k]` where `claims` left it out.
void replay_chains(BlockClaims& claims, PointerReader& pointers, const BlockRuns& walked,
                   std::span<const ChainNote> notes, std::span<const DatFileEntry* const> entries,
                   std::vector<std::uint32_t>& cut_short, std::span<FirstBlock> first_left_out);

/// The map from the claims of the nodes and every file's chain: the free
/// list walked after them, the blocks sorted into file order and swept for
/// overlaps. `cut_short` lists the files whose walk stopped at another owner.
/// Where claims left first blocks out, `firsts` has them, in file order;
/// they are swept with the others, but the map's `blocks` then lacks them.
BlockMap finish_map(const DatDatabase& database, BlockClaims claims, PointerReader& pointers,
                    std::size_t node_blocks, std::vector<std::uint32_t> cut_short,
                    std::span<const FirstBlock> firsts = {});

}  // namespace brackwater_dat::detail
