// ls: one line per directory entry, in id order (or by size or time), with a
// total.

#include <algorithm>
#include <ctime>
#include <numeric>

#include "brackwater_dat/for_each_index.hpp"
#include "command.hpp"
#include "console.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "2026-12-16T10:00:00Z": an entry's timestamp in UTC.
std::string iso8601(std::uint32_t seconds) {
  const std::time_t time = seconds;
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &time);
#else
  gmtime_r(&time, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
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
    const DatDatabase* database = &in.archive();
    const Selection* selection = &in.selection;
    const Selected* selected = &in.selected;
    const std::vector<DatFileEntry>& entries = selected->entries;
    // The exact sizes, which need each compressed entry's stored bytes: the
    // library's one pass, on all hardware threads, given the block map. An
    // entry whose bytes are damaged, or whose chain shares blocks with
    // another owner, has none.
    std::vector<std::optional<std::uint64_t>> sizes(entries.size());
    if ((long_form_ || json_) && !entries.empty()) {
      const BlockReport blocks = check_blocks(*database);
      PassOptions pass{.jobs = brackwater_dat::parallel::hardware_jobs(), .blocks = &blocks};
      pass.types = selection->types;
      if (selection->narrows_ids()) pass.ids = selected->ids();  // not empty, checked above
      for_each_entry(*database, pass, [&](const PassEntry& e) {
        if (e.verdict.damage != Damage::Blocks) sizes[e.index] = e.exact_size;
      });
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

    std::uint64_t stored = 0;
    std::uint64_t expanded = 0;
    bool expanded_known = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      stored += entries[i].size;
      if (sizes[i]) {
        expanded += *sizes[i];
      } else {
        expanded_known = false;
      }
    }

    if (json_) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const std::size_t i : order) {
        auto item = entry_json(*database, entries[i]);
        item["expanded"] = sizes[i] ? nlohmann::ordered_json(*sizes[i]) : nullptr;
        list.push_back(std::move(item));
      }
      nlohmann::ordered_json total = {{"entries", entries.size()}, {"size", stored}};
      total["expanded"] = expanded_known ? nlohmann::ordered_json(expanded) : nullptr;
      out.line(
          nlohmann::ordered_json{{"entries", std::move(list)}, {"total", std::move(total)}}.dump(
              2));
      return 0;
    }
    const auto size_text = [&](std::optional<std::uint64_t> bytes) {
      if (!bytes) return std::string("?");
      return human_ ? human_size(*bytes) : std::to_string(*bytes);
    };
    const bool terminal = is_terminal(kStandardOutput);
    char line[200];
    if (terminal) {
      if (long_form_) {
        std::snprintf(line, sizeof line, "%-8s  %-12s %10s %10s  %-10s  %-20s  %s", "ID", "TYPE",
                      "SIZE", "EXPANDED", "STORAGE", "TIME", "OFFSET");
      } else {
        std::snprintf(line, sizeof line, "%-8s  %-12s %10s  %-10s  %s", "ID", "TYPE", "SIZE",
                      "STORAGE", "OFFSET");
      }
      out.line(line);
    }
    for (const std::size_t i : order) {
      const DatFileEntry& entry = entries[i];
      const std::string type_text = type_name(*database, entry.id);
      const char* storage = entry.is_compressed() ? "compressed" : "stored";
      const std::string id = utils::hex8(entry.id);
      const std::string offset = utils::hex8(entry.offset);
      const std::string size = size_text(entry.size);
      if (long_form_) {
        std::snprintf(line, sizeof line, "%s  %-12s %10s %10s  %-10s  %-20s  %s", id.c_str(),
                      type_text.c_str(), size.c_str(), size_text(sizes[i]).c_str(), storage,
                      iso8601(entry.timestamp).c_str(), offset.c_str());
      } else {
        std::snprintf(line, sizeof line, "%s  %-12s %10s  %-10s  %s", id.c_str(), type_text.c_str(),
                      size.c_str(), storage, offset.c_str());
      }
      out.line(line);
    }
    if (terminal) {
      // The expanded total is "?" when a damaged entry has no size.
      const auto with_unit = [&](std::optional<std::uint64_t> bytes) {
        return size_text(bytes) + (human_ || !bytes ? "" : " bytes");
      };
      std::string total =
          "total: " + std::to_string(entries.size()) + " entries, " + with_unit(stored) + " stored";
      if (long_form_) {
        total +=
            ", " + with_unit(expanded_known ? std::optional(expanded) : std::nullopt) + " expanded";
      }
      out.line(total);
    }
    return 0;
  }

 private:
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
