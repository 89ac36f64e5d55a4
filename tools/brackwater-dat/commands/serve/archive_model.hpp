#pragma once
// What the archive browser shows of an open archive, without sockets: the
// per-type totals, the block map, and pages of entries filtered and sorted by
// any column, each worked out once and kept for the handle's life.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brackwater_dat/selection.hpp"
#include "brackwater_dat/archive.hpp"

namespace brackwater_tool {

/// A column of the entry table, by which pages can be sorted.
enum class SortColumn : std::uint8_t {
  Id,
  Type,
  Size,
  Compressed,
  Offset,
  Timestamp,
  Version,
  BitFlags,
  Damaged,  ///< damaged entries last (first, descending); needs the check of every entry
};
inline constexpr std::array<std::string_view, 9> kColumnNames = {
    "id", "type", "size", "compressed", "offset", "timestamp", "version", "bit_flags", "damaged"};
/// The column of that name, if any.
std::optional<SortColumn> column_named(std::string_view name);

class ArchiveModel {
 public:
  explicit ArchiveModel(brackwater_dat::Archive archive);

  const brackwater_dat::Archive& archive() const { return archive_; }
  const brackwater_dat::DatDatabase& database() const { return archive_.database(); }
  /// Every entry, in ascending id order.
  std::span<const brackwater_dat::DatFileEntry> entries() const { return entries_; }

  /// Per type: "type", "count", "stored", "expanded" (what strict reads give,
  /// entries whose bytes are damaged left out) and "damaged" (entries the
  /// library's verdict finds damaged, bytes or record), in type-name order. The last two
  /// need a strict read of every entry, done once on every hardware thread:
  /// with `wait` false they are null until that check has finished.
  nlohmann::ordered_json types(bool wait = true);
  /// Runs the library's check of every entry (once), for `types`: the block
  /// map, then the pass given it. Returns early, leaving nothing checked,
  /// once `cancel` is called.
  void check_entries();
  /// Called with the entries checked so far and the total while the check of
  /// every entry runs (about every 100 ms, or every 1/256 of the entries on
  /// one thread), on the thread that runs it; set before it starts.
  void on_check_progress(std::function<void(std::size_t done, std::size_t total)> report) {
    check_progress_ = std::move(report);
  }

  /// Checks about `bytes` more stored bytes' worth of entries (at least one),
  /// the block map first where it is not made: whether the check of every
  /// entry has finished (its stage's waiters run as it does). For a caller
  /// with one thread that answers between the slices (the page's worker);
  /// the verdicts are the ones `check_entries` finds.
  bool check_slice(std::uint64_t bytes);
  /// Makes about `bytes` more stored bytes' worth of the block map, the
  /// archive's own (`Archive::map_slice`): whether it is made. For the same
  /// caller; `block_report` and the rest then take it as it is.
  bool map_slice(std::uint64_t bytes);

  /// The whole-archive work, in the order the page wants it: the block map
  /// (which the block strip and a page's rows need), then the check of every
  /// entry (the damaged counts, sorting and filtering by damage).
  enum class Stage : std::uint8_t { BlockMap, Check };
  /// Does the whole-archive work, stage by stage up to `last`, each once,
  /// calling each stage's waiters on this thread as it finishes. Meant for a
  /// worker of its own: an answer that needs a stage waits with `when_done`
  /// instead.
  void prepare(std::uint64_t overview_cells, Stage last = Stage::Check);
  /// Whether `stage` has finished: then what needs it costs no more than an
  /// answer's own work.
  bool done(Stage stage) const { return stages_done_[static_cast<std::size_t>(stage)]; }
  /// Runs `then` once `stage` has finished: now, on this thread, if it has;
  /// else on the thread of `prepare` as it finishes the stage. After
  /// `cancel`, `then` is dropped unrun.
  void when_done(Stage stage, std::function<void()> then);
  /// Cuts the check short and drops every waiter, for a server that is stopping.
  void cancel();
  /// Whether the check finds entry `index` (of `entries()`) damaged; runs the
  /// check first if it has not run.
  bool damaged(std::size_t index);

  /// One entry as a row of the table shows it: its expanded size (when its
  /// bytes are sound) and its damage, as the check gives them. Before the
  /// check has run, the entry alone is read (with the block map's word on it).
  struct Row {
    std::optional<std::uint64_t> expanded;
    brackwater_dat::Damage damage = brackwater_dat::Damage::None;
  };
  Row row(std::size_t index);

  /// The block map's findings, worked out once. Its work is bounded by the
  /// file's length, however many entries share a chain.
  const brackwater_dat::BlockReport& block_report();
  /// The directory's notes (`check_directory`), worked out with the map.
  const brackwater_dat::DirectoryReport& directory_report();

  /// "block_size", "blocks" (the handle's length in blocks) and "runs": who
  /// owns each block ("header", "directory", a file id, "free", or "shared"
  /// where two owners claim it), run-length encoded. Built from the block
  /// map, so its memory follows the blocks of the file, never the length the
  /// directory claims.
  const nlohmann::ordered_json& blocks();
  /// The block map in at most `cells` cells of equal span, each named for the
  /// owner of most of its blocks: "header", "directory", "free", "shared", or
  /// the two hex digits of a file type's top byte ("06"); then run-length
  /// encoded as `blocks` is, with "cell" the span of a cell in blocks.
  nlohmann::ordered_json block_cells(std::uint64_t cells);

  struct Query {
    std::optional<brackwater_dat::DatFileType> type;
    /// The ids asked for: those whose 8 digits start with the prefix given
    /// (all 8: one id), as the tool's selection reads "25*" and "25000001".
    std::optional<brackwater_dat::IdPattern> ids;
    std::optional<bool> damaged;  // only damaged entries, or only sound ones
    SortColumn sort = SortColumn::Id;
    bool descending = false;
    std::uint64_t offset = 0;
    std::uint64_t limit = 100;
  };
  struct Page {
    std::uint64_t total = 0;  // rows that match, on every page
    std::vector<const brackwater_dat::DatFileEntry*> rows;
  };
  /// One page of the entries that match, sorted by the column and then by id.
  /// The order of each column is worked out once; a page then costs one pass.
  /// Sorting or filtering by damage waits for the check of every entry.
  Page page(const Query& query);

 private:
  // An entry's row from what the archive keeps (read first where it has not).
  Row row_of(const brackwater_dat::DatFileEntry& entry) const;
  const std::vector<std::uint32_t>& order(SortColumn column);
  // Who owns each block, run-length encoded: owner 0 header, 1 directory,
  // 2 free, 3 shared, 4 + i entry i.
  struct Run {
    std::uint64_t start;
    std::uint64_t count;
    std::uint32_t owner;
  };
  const std::vector<Run>& runs();
  void map_blocks_once();
  // A slice of the archive's map; `take_map` sees it whole as it is made.
  bool slice_of_map(std::uint64_t bytes);
  // The strip's runs and the directory's findings from the whole map.
  void take_map(const brackwater_dat::BlockMap& map);

  brackwater_dat::Archive archive_;
  std::span<const brackwater_dat::DatFileEntry> entries_;  // the directory's: ascending ids
  std::once_flag check_once_;
  std::optional<brackwater_dat::Archive::Cursor> slices_;  // the check a slice at a time
  std::atomic<bool> checked_ = false;
  // The verdicts and sizes are the archive's: its pass keeps them.
  brackwater_dat::StopSource cancel_;
  std::function<void(std::size_t, std::size_t)> check_progress_;
  brackwater_dat::Mutex waiters_mutex_;
  std::array<std::atomic<bool>, 2> stages_done_{};             // set under waiters_mutex_
  std::array<std::vector<std::function<void()>>, 2> waiters_;  // under waiters_mutex_
  void finish(Stage stage);
  std::once_flag map_once_;
  bool map_taken_ = false;  // by `take_map`, as the archive's map was made
  brackwater_dat::DirectoryReport directory_report_;
  std::vector<Run> runs_;
  std::uint64_t block_count_ = 0;
  std::once_flag blocks_once_;
  nlohmann::ordered_json blocks_;
  brackwater_dat::Mutex cells_mutex_;
  std::map<std::uint64_t, nlohmann::ordered_json> cells_;  // by cell count, a few kept
  std::array<std::once_flag, kColumnNames.size()> order_once_;
  std::array<std::vector<std::uint32_t>, kColumnNames.size()> orders_;  // indexes into entries_
};

}  // namespace brackwater_tool
