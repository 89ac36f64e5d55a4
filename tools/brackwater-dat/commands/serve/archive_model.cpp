/*
 * Answers queries about one archive: sorted and filtered pages of entries, totals by type, the
 * owners of its blocks, and damage. Two slow results lie under these, the block map and the check
 * of all entries; the check needs the map first. Each is made on first need behind a once flag, or
 * ahead of time in slices by repeated calls. prepare makes them in order and finish then runs the
 * callbacks that when_done stored for that stage. cancel stops the work and drops those callbacks.
 */
#include "archive_model.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "brackwater_dat/fan_out.hpp"
#include "brackwater_dat/lost_nodes.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

// A name's position in kColumnNames is its SortColumn value, so the two must keep the same order.
std::optional<SortColumn> column_named(std::string_view name) {
  const auto at = std::find(kColumnNames.begin(), kColumnNames.end(), name);
  if (at == kColumnNames.end()) return std::nullopt;
  return static_cast<SortColumn>(at - kColumnNames.begin());
}

// entries_ is built from the directory of the archive_ member, not of the moved-from parameter, so
// archive_ has to be declared before it.
ArchiveModel::ArchiveModel(Archive archive)
    : archive_(std::move(archive)),
      entries_(archive_.directory().begin(), archive_.directory().size()) {}

// Makes the verdicts and sizes of all entries available, at most once. A cancel during the pass
// leaves checked_ false with the once flag spent, so callers must look at checked_ afterwards and
// not assume the verdicts are there.
void ArchiveModel::check_entries() {
  if (checked_) return;  // a slice at a time, maybe
  std::call_once(check_once_, [&] {
    // The library's one pass, given the block map, as `check` runs it.
    PassOptions pass{.jobs = brackwater_dat::default_jobs(archive_.database()),
                     .stop = cancel_.get_token(),
                     .blocks = &block_report()};
    std::atomic<std::size_t> done = 0;
    const std::size_t total = entries_.size();
    std::size_t reported = 0;
    if (check_progress_) {
      // With one thread the tick comes after every entry: a report for each
      // 1/256 of them is enough.
      pass.tick = [&] {
        const std::size_t now = done;
        // The + 1 keeps the step above zero for small archives. With 1000 entries the step is 1000
        // / 256 + 1 = 4, so one thread reports at every fourth entry.
        if (pass.jobs > 1 || now - reported >= total / 256 + 1) {
          reported = now;
          check_progress_(now, total);
        }
      };
    }
    // The archive keeps each verdict and size its pass finds.
    archive_.pass(pass, [&](const PassEntry&) { ++done; });
    // A stopped pass has not seen every entry, so it must not count as a check.
    if (cancel_.stop_requested()) return;
    checked_ = true;
  });
}

// Does part of the check and returns true once all of it is done; slices_ keeps the place between
// calls. The budget is tested before each entry, so a slice may overrun: with 100 bytes and
// entries of 60 and 60, taken goes to 61, then 122, and the slice ends.
bool ArchiveModel::check_slice(std::uint64_t bytes) {
  if (checked_) return true;
  // The pass the check makes, pulled an entry at a time, given the map.
  if (!slices_) slices_.emplace(archive_.cursor({.blocks = &block_report()}));
  for (std::uint64_t taken = 0; taken < bytes;) {
    const PassEntry* next = slices_->next();
    if (next == nullptr) {
      slices_.reset();
      checked_ = true;
      if (check_progress_) check_progress_(entries_.size(), entries_.size());
      finish(Stage::Check);
      return true;
    }
    // The extra 1 makes empty entries use up budget too, so a long row of them cannot make a slice
    // endless.
    taken += std::uint64_t{next->entry->size} + 1;
  }
  if (check_progress_) check_progress_(entries_.size() - slices_->remaining(), entries_.size());
  return false;
}

// Block map first, since the check uses it. The overview of the given width is computed before the
// BlockMap stage is announced, so a callback asking for that width finds it in the cache.
void ArchiveModel::prepare(std::uint64_t overview_cells, Stage last) {
  block_report();
  block_cells(overview_cells);
  finish(Stage::BlockMap);
  if (last == Stage::BlockMap) return;
  check_entries();
  if (checked_) finish(Stage::Check);
}

// The flag is set and the waiters taken under one lock, so a callback arriving at the same moment
// is either in the list taken here or sees the stage done and runs at once; none is missed or run
// twice.
void ArchiveModel::finish(Stage stage) {
  std::vector<std::function<void()>> waiting;
  {
    const std::lock_guard lock(waiters_mutex_);
    if (cancel_.stop_requested()) return;
    stages_done_[static_cast<std::size_t>(stage)] = true;
    waiting.swap(waiters_[static_cast<std::size_t>(stage)]);
  }
  // Run outside the lock, so that a callback may itself call when_done without deadlock.
  for (auto& then : waiting) then();
}

// Runs the callback at once on the caller's thread if the stage is done, else later on the thread
// that finishes it. After a cancel it is dropped without being run.
void ArchiveModel::when_done(Stage stage, std::function<void()> then) {
  {
    const std::lock_guard lock(waiters_mutex_);
    if (cancel_.stop_requested()) return;
    if (!done(stage)) {
      waiters_[static_cast<std::size_t>(stage)].push_back(std::move(then));
      return;
    }
  }
  then();
}

void ArchiveModel::cancel() {
  // Declared outside the locked block, so the callbacks and whatever they hold are destroyed after
  // the mutex is released.
  std::array<std::vector<std::function<void()>>, 2> dropped;
  {
    const std::lock_guard lock(waiters_mutex_);
    cancel_.request_stop();
    dropped.swap(waiters_);
  }
}

// May run the whole check before it answers. If that was cancelled, the answer is false for every
// entry.
bool ArchiveModel::damaged(std::size_t index) {
  check_entries();
  return checked_ && !archive_.verdict(entries_[index]).sound();
}

// Reads what an earlier pass left in the archive and starts none itself, so it is for use once
// checked_ is set.
ArchiveModel::Row ArchiveModel::row_of(const DatFileEntry& entry) const {
  const auto size = archive_.exact_size(entry);
  return {size ? std::optional(*size) : std::nullopt, archive_.verdict(entry).damage};
}

ArchiveModel::Row ArchiveModel::row(std::size_t index) {
  if (checked_) return row_of(entries_[index]);
  // The pass over this one entry, given the block map: the check's rule,
  // a cut-short chain left unread included.
  Row row;
  const PassOptions pass{.ids = std::vector{entries_[index].id}, .blocks = &block_report()};
  archive_.pass(pass, [&](const PassEntry& e) {
    row = {e.exact_size, e.verdict.damage};
  });
  return row;
}

// With wait false no check is started, and until one is complete "expanded" and "damaged" are null
// rather than a misleading zero.
ordered_json ArchiveModel::types(bool wait) {
  if (wait) check_entries();
  // Read once, so that the sums and the nulls below agree even if a check completes meanwhile.
  const bool checked = checked_;
  const DatKind kind = dat_kind_of(archive_.database().header());
  // By type name: count, stored bytes, expanded bytes, damaged entries. The map's order also puts
  // the output in name order.
  std::map<std::string_view, std::array<std::uint64_t, 4>> totals;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& total = totals[DatFileType::from_id_in_dat(entries_[i].id, kind).name()];
    total[0] += 1;
    total[1] += entries_[i].size;
    if (checked) {
      const Row row = row_of(entries_[i]);
      // An entry whose expanded size is unknown adds nothing to the sum.
      total[2] += row.expanded.value_or(0);
      total[3] += row.damage == Damage::None ? 0 : 1;
    }
  }
  ordered_json types = ordered_json::array();
  for (const auto& [name, total] : totals) {
    types.push_back({{"type", name},
                     {"count", total[0]},
                     {"stored", total[1]},
                     {"expanded", checked ? ordered_json(total[2]) : ordered_json(nullptr)},
                     {"damaged", checked ? ordered_json(total[3]) : ordered_json(nullptr)}});
  }
  return types;
}

const BlockReport& ArchiveModel::block_report() {
  map_blocks_once();
  return archive_.blocks();
}

// After the last slice map_blocks_once spends the once flag; it finds map_taken_ set and does not
// take the map again.
bool ArchiveModel::map_slice(std::uint64_t bytes) {
  if (!slice_of_map(bytes)) return false;
  map_blocks_once();
  return true;
}

bool ArchiveModel::slice_of_map(std::uint64_t bytes) {
  return archive_.map_slice(bytes, [&](const BlockMap& map) {
    take_map(map);
    map_taken_ = true;
  });
}

const std::vector<ArchiveModel::Run>& ArchiveModel::runs() {
  map_blocks_once();
  return runs_;
}

void ArchiveModel::map_blocks_once() {
  std::call_once(map_once_, [&] {
    // The archive's map, made here a slice at a time (a stop is seen between
    // them); where it was made otherwise, the whole map once more for the
    // strip.
    constexpr std::uint64_t kSlice = std::uint64_t{64} << 20;
    while (!slice_of_map(kSlice)) {
      if (cancel_.stop_requested()) return;
    }
    // take_map appends to runs_, so it must run only once; map_taken_ tells whether a slice has
    // already done so.
    if (!map_taken_) take_map(map_blocks(archive_.database(), cancel_.get_token()));
  });
}

// Turns the map into runs that cover blocks 0 to count without gap or overlap. Owners are numbers:
// 0 header, 1 directory, 2 free, 3 shared, and 4 + i for the file at entries_[i]. The walk relies
// on map.blocks being ordered by position.
void ArchiveModel::take_map(const BlockMap& map) {
  // At least 1, so that a header giving a block size of 0 cannot cause a division by zero. The
  // count rounds up: 2500 bytes in blocks of 1024 make 3.
  const std::uint64_t block_size = std::max<std::uint32_t>(archive_.database().header().block_size, 1);
  const std::uint64_t count = (archive_.database().file_length() + block_size - 1) / block_size;
  block_count_ = count;
  auto owner_of = [&](const BlockOwner& owner) -> std::uint32_t {
    switch (owner.kind) {
      case BlockOwner::Kind::Header:
        return 0;
      case BlockOwner::Kind::Node:
        return 1;
      case BlockOwner::Kind::Free:
        return 2;
      case BlockOwner::Kind::File:
        break;
    }
    // The binary search needs entries_ in id order and expects owner.value to be the id of one of
    // them.
    const auto at =
        std::lower_bound(entries_.begin(), entries_.end(), owner.value,
                         [](const DatFileEntry& e, std::uint32_t id) { return e.id < id; });
    return static_cast<std::uint32_t>(4 + (at - entries_.begin()));
  };
  // Extends the last run when the owner is the same and the blocks adjoin. A zero length is
  // ignored, so callers can pass a gap without testing for one.
  auto add = [&](std::uint64_t start, std::uint64_t length, std::uint32_t owner) {
    if (length == 0) return;
    if (!runs_.empty() && runs_.back().owner == owner &&
        runs_.back().start + runs_.back().count == start) {
      runs_.back().count += length;
    } else {
      runs_.push_back({start, length, owner});
    }
  };
  // The header's bytes, then every block walked, by the block it starts
  // in; a block two owners claim is "shared".
  const std::uint64_t header_blocks =
      std::min(count, (DatHeader::kPosition + DatHeader::kSize + block_size - 1) / block_size);
  add(0, header_blocks, 0);
  std::uint64_t next = header_blocks;  // the first block not yet in a run
  const std::vector<OwnedBlock>& blocks = map.blocks;
  for (std::size_t i = 0; i < blocks.size();) {
    const std::uint64_t block = blocks[i].position / block_size;
    std::uint32_t owner = owner_of(blocks[i].owner);
    std::size_t j = i + 1;
    // Takes in all records that start in this block. The same owner twice changes nothing; two
    // different owners make it shared.
    for (; j < blocks.size() && blocks[j].position / block_size == block; ++j) {
      if (!(blocks[j].owner == blocks[i].owner)) owner = 3;
    }
    i = j;
    // Positions only grow, so all further blocks lie past the end of the file as well.
    if (block >= count) break;
    if (block < next) continue;  // in the header's blocks: shown as the header's
    // Blocks nobody claimed before this one are free: with next at 5 and block 8, blocks 5 to 7
    // become a free run, 8 goes to its owner and next becomes 9.
    add(next, block - next, 2);
    add(block, 1, owner);
    next = block + 1;
  }
  add(next, count - next, 2);
  // Made along with the map, which is why directory_report only has to wait for the map.
  directory_report_ = check_directory(archive_.database());
  // What the nodes a damaged directory lost still hold, as check says it.
  if (auto lost = find_lost_entries(archive_.database())) directory_report_.lost.push_back(lost->text());
}

const DirectoryReport& ArchiveModel::directory_report() {
  map_blocks_once();
  return directory_report_;
}

namespace {

// The name of a run's owner: fixed ones, a file id, or (given the archive's
// `kind`) the file's type as the library classifies it ("Prefix0A",
// "DidMapper", "LowWordRange"): by top byte or by low word, as the kind has it.
std::string owner_name(std::uint32_t owner, std::span<const DatFileEntry> entries,
                       std::optional<DatKind> kind) {
  // In the order of the owner numbers take_map gives out; from 4 on they are entry indexes plus 4.
  static const char* const kFixed[] = {"header", "directory", "free", "shared"};
  if (owner < 4) return kFixed[owner];
  const std::uint32_t id = entries[owner - 4].id;
  return kind ? std::string(DatFileType::from_id_in_dat(id, *kind).name()) : hex8(id);
}

}  // namespace

// The map at full detail, built once and kept. Without a kind, files are named by their hex id, so
// neighbouring files remain distinct runs.
const ordered_json& ArchiveModel::blocks() {
  std::call_once(blocks_once_, [&] {
    ordered_json runs = ordered_json::array();
    for (const Run& run : this->runs()) {
      runs.push_back({{"start", run.start},
                      {"count", run.count},
                      {"owner", owner_name(run.owner, entries_, std::nullopt)}});
    }
    blocks_ = {{"block_size", std::max<std::uint32_t>(archive_.database().header().block_size, 1)},
               {"blocks", block_count_},
               {"runs", std::move(runs)}};
  });
  return blocks_;
}

// The map scaled down to at most the given number of cells, each shown as the type or use holding
// most of its blocks. The lock is not held while computing, so two threads may do the same work;
// both get the same result.
ordered_json ArchiveModel::block_cells(std::uint64_t cells) {
  {
    const std::lock_guard lock(cells_mutex_);
    if (const auto kept = cells_.find(cells); kept != cells_.end()) return kept->second;
  }
  const DatKind kind = dat_kind_of(archive_.database().header());
  const std::vector<Run>& all = runs();
  // Rounded up, so that the cells never exceed the number asked for: 1000 blocks in 300 cells give
  // (1000 + 299) / 300 = 4 blocks a cell, thus 250 cells. A request for 0 counts as 1.
  const std::uint64_t span =
      std::max<std::uint64_t>(1, (block_count_ + std::max<std::uint64_t>(cells, 1) - 1) /
                                     std::max<std::uint64_t>(cells, 1));
  ordered_json out = ordered_json::array();
  std::size_t r = 0;
  for (std::uint64_t start = 0; start < block_count_; start += span) {
    const std::uint64_t end = std::min(block_count_, start + span);
    std::map<std::string, std::uint64_t> share;  // owner name: blocks of this cell
    while (r < all.size() && all[r].start + all[r].count <= start) ++r;
    for (std::size_t k = r; k < all.size() && all[k].start < end; ++k) {
      const std::uint64_t from = std::max(start, all[k].start);
      const std::uint64_t to = std::min(end, all[k].start + all[k].count);
      share[owner_name(all[k].owner, entries_, kind)] += to - from;
    }
    // On a tie max_element returns the first, so the name that sorts first wins.
    const auto most =
        std::max_element(share.begin(), share.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    // A range claimed twice is damage: it shows however little of the cell it is.
    const std::string owner = share.contains("shared") ? "shared"
                              : most == share.end()    ? "free"
                                                       : most->first;
    // Neighbouring cells with the same owner become one run, whose count is in blocks, not cells.
    if (!out.empty() && out.back()["owner"] == owner) {
      out.back()["count"] = out.back()["count"].get<std::uint64_t>() + (end - start);
    } else {
      out.push_back({{"start", start}, {"count", end - start}, {"owner", owner}});
    }
  }
  ordered_json map = {{"block_size", std::max<std::uint32_t>(archive_.database().header().block_size, 1)},
                      {"blocks", block_count_},
                      {"cell", span},
                      {"runs", std::move(out)}};
  const std::lock_guard lock(cells_mutex_);
  // Keeps at most four widths, so that requests for ever new ones cannot grow the cache without
  // bound.
  if (cells_.size() >= 4) cells_.erase(cells_.begin());
  cells_[cells] = map;
  return map;
}

// Indexes into entries_, sorted ascending by one column. Each column has its own once flag, so
// different columns can be sorted at the same time; sorting by damage runs the whole check first.
const std::vector<std::uint32_t>& ArchiveModel::order(SortColumn column) {
  const auto at = static_cast<std::size_t>(column);
  std::call_once(order_once_[at], [&] {
    std::vector<std::uint32_t>& order = orders_[at];
    order.resize(entries_.size());
    std::iota(order.begin(), order.end(), 0u);
    if (column == SortColumn::Id) return;  // entries_ is in id order already
    const DatKind kind = dat_kind_of(archive_.database().header());
    // Types sort by name.
    std::map<std::uint16_t, std::uint32_t> type_rank;
    {
      std::vector<std::pair<std::string_view, std::uint16_t>> named;
      for (const DatFileType t : DatFileType::all()) named.emplace_back(t.name(), t.value());
      std::sort(named.begin(), named.end());
      for (std::size_t i = 0; i < named.size(); ++i) {
        type_rank[named[i].second] = static_cast<std::uint32_t>(i);
      }
    }
    // The entry's own fields, by column; the type by its name's rank, and
    // damage as the check found it.
    using Field = std::uint64_t (*)(const DatFileEntry&);
    // Indexed by SortColumn. The null slots belong to Id, which has returned above, and to Type
    // and Damaged, which have branches of their own below; a new column needs a function at its
    // place here or such a branch, as a null slot would otherwise be called.
    static constexpr Field kFields[kColumnNames.size()] = {
        nullptr,
        nullptr,
        [](const DatFileEntry& e) -> std::uint64_t { return e.size; },
        [](const DatFileEntry& e) -> std::uint64_t { return e.is_compressed(); },
        [](const DatFileEntry& e) -> std::uint64_t { return e.offset; },
        [](const DatFileEntry& e) -> std::uint64_t { return e.timestamp; },
        [](const DatFileEntry& e) -> std::uint64_t { return e.version; },
        [](const DatFileEntry& e) -> std::uint64_t { return e.bit_flags; },
        nullptr,
    };
    // Computed once per entry, so the comparisons in the sort only read numbers.
    std::vector<std::uint64_t> keys(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (column == SortColumn::Type) {
        keys[i] = type_rank[DatFileType::from_id_in_dat(entries_[i].id, kind).value()];
      } else if (column == SortColumn::Damaged) {
        keys[i] = damaged(i) ? 1 : 0;
      } else {
        keys[i] = kFields[at](entries_[i]);
      }
    }
    // Ties keep id order: the indexes are in id order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      // std::sort is not stable, so the index comparison is what settles equal keys.
      return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
    });
  });
  return orders_[at];
}

// Visits every row even after the page is full, because total counts all matches: with offset 50
// and limit 25, matches 50 to 74 are returned and the rest only counted. The rows point into
// entries_, so they must not outlive the model.
ArchiveModel::Page ArchiveModel::page(const Query& query) {
  const std::vector<std::uint32_t>& rows = order(query.sort);
  const DatKind kind = dat_kind_of(archive_.database().header());
  // Capped so that offset + limit cannot wrap: offset 10 with the largest limit ends at
  // UINT64_MAX.
  const std::uint64_t end = query.offset + std::min(query.limit, UINT64_MAX - query.offset);
  Page page;
  auto visit = [&](std::uint32_t index) {
    const DatFileEntry& entry = entries_[index];
    if (query.type && DatFileType::from_id_in_dat(entry.id, kind) != *query.type) return;
    if (query.ids && !query.ids->matches(entry.id)) return;
    // Tested last, as it may start the full check; entries the other filters reject never cause
    // that.
    if (query.damaged && damaged(index) != *query.damaged) return;
    if (page.total >= query.offset && page.total < end) page.rows.push_back(&entry);
    ++page.total;
  };
  // Reads the same ascending order backwards, so equal keys come out by falling id.
  if (query.descending) {
    std::for_each(rows.rbegin(), rows.rend(), visit);
  } else {
    std::for_each(rows.begin(), rows.end(), visit);
  }
  return page;
}

}  // namespace brackwater_tool
