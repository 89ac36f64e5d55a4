#include "archive_model.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "brackwater_dat_parallel/for_each_index.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

std::optional<Column> column_named(std::string_view name) {
  const auto at = std::find(kColumnNames.begin(), kColumnNames.end(), name);
  if (at == kColumnNames.end()) return std::nullopt;
  return static_cast<Column>(at - kColumnNames.begin());
}

ArchiveModel::ArchiveModel(DatDatabase database)
    : database_(std::move(database)), entries_(entries_in_id_order(database_)) {}

const ordered_json& ArchiveModel::types() {
  std::call_once(types_once_, [&] {
    std::vector<std::optional<std::uint64_t>> sizes(entries_.size());
    brackwater_dat_parallel::for_each_index(
        entries_.size(), brackwater_dat_parallel::hardware_jobs(),
        [&](std::size_t i, std::vector<std::uint8_t>& scratch) {
          if (const auto size = database_.exact_size(entries_[i].id, scratch)) sizes[i] = *size;
          return true;
        },
        [] {});
    const DatKind kind = dat_kind_of(database_.header());
    std::map<std::string_view, std::array<std::uint64_t, 4>> totals;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      auto& total = totals[DatFileType::from_id_in_dat(entries_[i].id, kind).name()];
      total[0] += 1;
      total[1] += entries_[i].size;
      total[2] += sizes[i].value_or(0);
      total[3] += sizes[i] ? 0 : 1;
    }
    types_ = ordered_json::array();
    for (const auto& [name, total] : totals) {
      types_.push_back({{"type", name},
                        {"count", total[0]},
                        {"stored", total[1]},
                        {"expanded", total[2]},
                        {"damaged", total[3]}});
    }
  });
  return types_;
}

const ordered_json& ArchiveModel::blocks() {
  std::call_once(blocks_once_, [&] {
    const std::uint64_t block_size = std::max<std::uint32_t>(database_.header().block_size, 1);
    const std::uint64_t count = (database_.file_length() + block_size - 1) / block_size;
    std::vector<std::string> owners = {"header", "directory"};
    std::vector<std::pair<std::uint64_t, std::uint32_t>> owned;  // block, owner
    const std::uint64_t header_blocks =
        std::min(count, (DatHeader::kPosition + DatHeader::kSize + block_size - 1) / block_size);
    for (std::uint64_t b = 0; b < header_blocks; ++b) owned.emplace_back(b, 0);
    auto mark = [&](std::uint32_t offset, std::uint32_t size, std::uint32_t owner) {
      const auto blocks = database_.chain_blocks(offset, size);
      if (!blocks) return;
      for (const std::uint32_t at : *blocks) {
        if (at / block_size < count) owned.emplace_back(at / block_size, owner);
      }
    };
    for (const std::uint32_t node : database_.directory_nodes()) {
      mark(node, DatDatabase::kNodeSize, 1);
    }
    for (const DatFileEntry& entry : entries_) {
      owners.push_back(hex8(entry.id));
      mark(entry.offset, entry.size, static_cast<std::uint32_t>(owners.size() - 1));
    }
    // Where two chains claim a block, the later claim wins.
    std::stable_sort(owned.begin(), owned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ordered_json runs = ordered_json::array();
    std::uint64_t run_start = 0, run_count = 0;
    std::string run_owner;
    auto add = [&](std::uint64_t start, std::uint64_t length, const std::string& owner) {
      if (run_count != 0 && owner == run_owner && run_start + run_count == start) {
        run_count += length;
        return;
      }
      if (run_count != 0) {
        runs.push_back({{"start", run_start}, {"count", run_count}, {"owner", run_owner}});
      }
      run_start = start;
      run_count = length;
      run_owner = owner;
    };
    std::uint64_t next = 0;  // the first block not yet in a run
    for (std::size_t i = 0; i < owned.size(); ++i) {
      if (i + 1 < owned.size() && owned[i + 1].first == owned[i].first) continue;
      const auto [block, owner] = owned[i];
      if (block > next) add(next, block - next, "free");
      add(block, 1, owners[owner]);
      next = block + 1;
    }
    if (count > next) add(next, count - next, "free");
    if (run_count != 0) {
      runs.push_back({{"start", run_start}, {"count", run_count}, {"owner", run_owner}});
    }
    blocks_ = {{"block_size", block_size}, {"blocks", count}, {"runs", std::move(runs)}};
  });
  return blocks_;
}

const std::vector<std::uint32_t>& ArchiveModel::order(Column column) {
  const auto at = static_cast<std::size_t>(column);
  std::call_once(order_once_[at], [&] {
    std::vector<std::uint32_t>& order = orders_[at];
    order.resize(entries_.size());
    std::iota(order.begin(), order.end(), 0u);
    if (column == Column::Id) return;  // entries_ is in id order already
    const DatKind kind = dat_kind_of(database_.header());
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
    std::vector<std::uint64_t> keys(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const DatFileEntry& e = entries_[i];
      switch (column) {
        case Column::Type:
          keys[i] = type_rank[DatFileType::from_id_in_dat(e.id, kind).value()];
          break;
        case Column::Size:
          keys[i] = e.size;
          break;
        case Column::Compressed:
          keys[i] = e.is_compressed();
          break;
        case Column::Offset:
          keys[i] = e.offset;
          break;
        case Column::Timestamp:
          keys[i] = e.timestamp;
          break;
        case Column::Version:
          keys[i] = e.version;
          break;
        case Column::BitFlags:
          keys[i] = e.bit_flags;
          break;
        case Column::Id:
          break;
      }
    }
    // Ties keep id order: the indexes are in id order, and the sort is stable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  });
  return orders_[at];
}

ArchiveModel::Page ArchiveModel::page(const Query& query) {
  const std::vector<std::uint32_t>& rows = order(query.sort);
  const DatKind kind = dat_kind_of(database_.header());
  const std::uint64_t end = query.offset + std::min(query.limit, UINT64_MAX - query.offset);
  // The prefix as the id's top digits: "25" keeps ids whose top 8 bits are 0x25.
  const unsigned shift = 32 - 4 * static_cast<unsigned>(query.prefix.size());
  const std::uint32_t top =
      query.prefix.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(query.prefix, nullptr, 16));
  Page page;
  auto visit = [&](std::uint32_t index) {
    const DatFileEntry& entry = entries_[index];
    if (query.type && DatFileType::from_id_in_dat(entry.id, kind) != *query.type) return;
    if (!query.prefix.empty() && (shift == 32 ? 0 : entry.id >> shift) != top) return;
    if (page.total >= query.offset && page.total < end) page.rows.push_back(&entry);
    ++page.total;
  };
  if (query.descending) {
    std::for_each(rows.rbegin(), rows.rend(), visit);
  } else {
    std::for_each(rows.begin(), rows.end(), visit);
  }
  return page;
}

}  // namespace brackwater_tool
