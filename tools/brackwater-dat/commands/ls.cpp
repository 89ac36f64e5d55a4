// ls: one line per directory entry, in id order (or by size or time), with a
// total.

#include <algorithm>
#include <chrono>
#include <numeric>
#include <span>

#include <CLI/CLI.hpp>

#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "command.hpp"
#include "directory_summary.hpp"
#include "console.hpp"
#include "printer.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "2026-12-16T10:00:00Z": an entry's timestamp in UTC, worked out from the
// seconds alone (no time zone is looked at, no lock taken: rows are made on
// many threads).
std::string iso8601(std::uint32_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[21] = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t at, std::size_t digits, unsigned value) {
    for (std::size_t k = digits; k-- > 0; value /= 10) text[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<unsigned>(static_cast<int>(date.year())));  // 1970 to 2106
  put(5, 2, static_cast<unsigned>(date.month()));
  put(8, 2, static_cast<unsigned>(date.day()));
  put(11, 2, static_cast<unsigned>(clock.hours().count()));
  put(14, 2, static_cast<unsigned>(clock.minutes().count()));
  put(17, 2, static_cast<unsigned>(clock.seconds().count()));
  return std::string(text, 20);
}

class Ls final : public Command {
 public:
  void configure(CLI::App& app) override {
    // -h is the human sizes here, as in ls and du; --help stays.
    app.set_help_flag("--help", "Print this help message and exit");
    app.add_flag("-l,--long", long_form_,
                 "also the expanded size (? for a damaged entry, which has none) and the time");
    app.add_flag("-h,--human-readable", human_, "sizes as 1.5 KiB, 12.0 MiB");
    app.add_option("--sort", sort_,
                   "order: id (default), size (largest first), time (newest first)")
        ->type_name("id|size|time")
        ->check(CLI::Validator(
            [](const std::string& key) {
              return key == "id" || key == "size" || key == "time"
                         ? std::string()
                         : "'" + key + "' is not id, size or time";
            },
            ""));
    app.add_flag("--json", json_, "JSON output: the entries and their total");
  }

  int run(Output& out, Invocation& in) override {
    const Archive* archive = &in.archive();
    const DatDatabase* database = &archive->database();
    const Selection* selection = &in.selection;
    const Selected* selected = &in.selected;
    // Choosing all, the directory itself (the set-up lists only a narrowed
    // choice: a copy of a large directory costs as much as reading it).
    const std::span<const DatFileEntry> entries =
        selection->chooses_all()
            ? std::span<const DatFileEntry>(database->directory().begin(), database->directory().size())
            : std::span<const DatFileEntry>(selected->entries);
    // The exact sizes, which need each compressed entry's stored bytes: the
    // library's one pass, on all hardware threads. An entry the judge finds
    // damaged in its bytes or its blocks has none.
    std::vector<std::optional<std::uint64_t>> sizes(entries.size());
    if ((long_form_ || json_) && !entries.empty()) {
      PassOptions pass{.jobs = in.jobs};
      pass.types = selection->types;
      if (selection->narrows_ids()) pass.ids = selected->ids();  // not empty, checked above
      Progress progress(entries.size());
      pass.tick = [&] { progress.tick(); };
      pass.on_read = [&](const PassEntry& e) { progress.step(e.exact_size.value_or(0)); };
      // Over the whole archive the pass makes the block map from the same
      // reads as the sizes, so the file is read once.
      archive->pass(pass, [&](const PassEntry& e) { sizes[e.index] = e.exact_size; });
      progress.finish();
    }
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (sort_ == "size") {
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].size > entries[b].size;
      });
    } else if (sort_ == "time") {
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].timestamp > entries[b].timestamp;
      });
    }

    // One total for both forms.
    const Document total = listing_total(entries, sizes);
    // The list is printed as it is made: a million entries are never held
    // as one document. As text: a table made from the entries themselves,
    // its headings on a terminal only, and on a terminal the total.
    if (json_) {
      ListPrinter printer(out, "entries");
      Document item;  // one item, filled again for each entry
      for (const std::size_t i : order) {
        fill_listed_entry(item, *database, entries[i], sizes[i]);
        printer.item(item);
      }
      printer.finish({{"total", total}});
      return directory_verdict(*database, in.salvage);
    }
    const std::vector<Column<Row>> columns = table_columns(*database);
    const bool terminal = is_terminal(kStandardOutput);
    if (terminal) out.line(table_line(columns));
    print_table_lines(
        out, columns, order.size(),
        [&](std::size_t k) { return Row{&entries[order[k]], sizes[order[k]]}; }, in.jobs);
    if (terminal) {
      const Document& expanded = total["expanded"];
      total_line(entries.size(), total["size"].get<std::uint64_t>(),
                 expanded.is_null() ? std::nullopt : std::optional(expanded.get<std::uint64_t>()),
                 out);
    }
    return directory_verdict(*database, in.salvage);
  }

 private:
  // Salvaging, a list that lacks the entries of nodes left out or damaged
  // says so last and fails, as check does.
  static int directory_verdict(const DatDatabase& database, Salvage salvage) {
    if (salvage == Salvage::Never) return 0;
    const std::string directory = directory_summary(check_directory(database));
    if (directory.empty()) return 0;
    warn("listed " + std::to_string(database.directory().size()) + " entries" + directory);
    return 1;
  }

  // One line of the table: an entry and its expanded size, if known.
  struct Row {
    const DatFileEntry* entry;
    std::optional<std::uint64_t> expanded;
  };

  std::string size_text(std::optional<std::uint64_t> bytes) const {
    if (!bytes) return "?";
    return human_ ? human_size(*bytes) : std::to_string(*bytes);
  }

  // The table's columns, each cell made from one row.
  std::vector<Column<Row>> table_columns(const DatDatabase& database) const {
    std::vector<Column<Row>> columns = {
        {"ID", 8, true, "", [](const Row& r) { return utils::hex8(r.entry->id); }},
        // One of the library's own names, printable as it is.
        {"TYPE", 12, true, "  ", [&database](const Row& r) { return type_name(database, r.entry->id); }},
        {"SIZE", 10, false, " ", [this](const Row& r) { return size_text(r.entry->size); }},
    };
    if (long_form_) {
      columns.push_back(
          {"EXPANDED", 10, false, " ", [this](const Row& r) { return size_text(r.expanded); }});
    }
    columns.push_back({"STORAGE", 10, true, "  ", [](const Row& r) {
                         return std::string(r.entry->is_compressed() ? "compressed" : "stored");
                       }});
    if (long_form_) {
      columns.push_back(
          {"TIME", 20, true, "  ", [](const Row& r) { return iso8601(r.entry->timestamp); }});
    }
    columns.push_back(
        {"OFFSET", 0, true, "  ", [](const Row& r) { return utils::hex8(r.entry->offset); }});
    return columns;
  }

  // "total: N entries, S stored, E expanded"; the expanded total is "?" when
  // a damaged entry has no size.
  void total_line(std::size_t count, std::uint64_t stored,
                  std::optional<std::uint64_t> expanded, Output& out) const {
    const auto with_unit = [&](std::optional<std::uint64_t> bytes) {
      return size_text(bytes) + (human_ || !bytes ? "" : " bytes");
    };
    std::string line = "total: " + std::to_string(count) + " entries, " + with_unit(stored) +
                       " stored";
    if (long_form_) line += ", " + with_unit(expanded) + " expanded";
    out.line(line);
  }

  bool long_form_ = false;
  bool human_ = false;
  bool json_ = false;
  std::string sort_ = "id";
};

}  // namespace

std::unique_ptr<Command> make_ls() {
  return std::make_unique<Ls>();
}

}  // namespace brackwater_tool
