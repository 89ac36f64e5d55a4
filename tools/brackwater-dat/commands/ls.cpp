// ls: one line per directory entry, in id order.

#include "brackwater_dat_parallel/for_each_index.hpp"
#include "command.hpp"
#include "console.hpp"
#include "opening.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Ls final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    type_.add_to(app);
    app.add_flag("-l,--long", long_form_,
                 "also the expanded size (? for a damaged entry, which has none)");
    app.add_flag("--json", json_, "JSON output");
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    const auto type = type_.resolve();
    if (!type) return type.error();
    const auto database = open_archive(operands->archive);
    if (!database) return 1;
    const auto entries = entries_in_id_order(*database, *type);
    // The exact sizes, which need each compressed entry's stored bytes: the
    // library's one pass, on all hardware threads, given the block map. An
    // entry whose bytes are damaged, or whose chain shares blocks with
    // another owner, has none.
    std::vector<std::optional<std::uint64_t>> sizes(entries.size());
    if (long_form_ || json_) {
      const BlockReport blocks = check_blocks(*database);
      PassOptions pass{.jobs = brackwater_dat_parallel::hardware_jobs(), .blocks = &blocks};
      if (*type) pass.types.push_back(**type);
      for_each_entry(*database, pass, [&](const PassEntry& e) {
        if (e.verdict.damage != Damage::Blocks) sizes[e.index] = e.exact_size;
      });
    }
    if (json_) {
      nlohmann::ordered_json doc = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto item = entry_json(*database, entries[i]);
        item["expanded"] = sizes[i] ? nlohmann::ordered_json(*sizes[i]) : nullptr;
        doc.push_back(std::move(item));
      }
      out.line(doc.dump(2));
      return 0;
    }
    char line[160];
    if (is_terminal(kStandardOutput)) {
      if (long_form_) {
        std::snprintf(line, sizeof line, "%-8s  %-12s %10s %10s  %-10s  %s", "ID", "TYPE", "SIZE",
                      "EXPANDED", "STORAGE", "OFFSET");
      } else {
        std::snprintf(line, sizeof line, "%-8s  %-12s %10s  %-10s  %s", "ID", "TYPE", "SIZE",
                      "STORAGE", "OFFSET");
      }
      out.line(line);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const DatFileEntry& entry = entries[i];
      const std::string type_text = type_name(*database, entry.id);
      const char* storage = entry.is_compressed() ? "compressed" : "stored";
      const std::string id = utils::hex8(entry.id);
      const std::string offset = utils::hex8(entry.offset);
      if (long_form_) {
        const std::string shown = sizes[i] ? std::to_string(*sizes[i]) : "?";
        std::snprintf(line, sizeof line, "%s  %-12s %10u %10s  %-10s  %s", id.c_str(),
                      type_text.c_str(), entry.size, shown.c_str(), storage, offset.c_str());
      } else {
        std::snprintf(line, sizeof line, "%s  %-12s %10u  %-10s  %s", id.c_str(), type_text.c_str(),
                      entry.size, storage, offset.c_str());
      }
      out.line(line);
    }
    return 0;
  }

 private:
  Operands operands_{"ls", false};
  TypeOption type_;
  bool long_form_ = false;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> make_ls() {
  return std::make_unique<Ls>();
}

}  // namespace brackwater_tool
