// check: a strict read of every entry, and an exact decode of every DID mapper
// record, listing the damaged ones: the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include "brackwater_dat/brackwater_dat.hpp"
#include "brackwater_dat_parallel/for_each_index.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "progress.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;
using nlohmann::ordered_json;

class Check final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    app.add_flag("--json", json_, "JSON output");
    add_jobs_option(app, jobs_);
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    const auto database = open_archive(operands->archive);
    if (!database) return 1;
    const auto entries = entries_in_id_order(*database);
    std::vector<std::optional<Verdict>> damages(entries.size());
    Progress progress(entries.size());
    for_each_entry(*database, {.jobs = jobs_, .tick = [&] { progress.tick(); }},
                   [&](const PassEntry& e) {
                     if (!e.verdict.sound()) damages[e.index] = e.verdict;
                     progress.step(e.exact_size.value_or(0));
                   });
    progress.finish();
    std::size_t damaged = 0;
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!damages[i]) continue;
      ++damaged;
      const std::uint32_t id = entries[i].id;
      const std::string what = escape_controls(damages[i]->reason);
      if (json_) {
        list.push_back({{"id", utils::hex8(id)},
                        {"type", type_name(*database, id)},
                        {"level", damages[i]->damage == Damage::Record ? "record" : "bytes"},
                        {"error", what}});
        continue;
      }
      char head[32];
      std::snprintf(head, sizeof head, "%s  %-12s ", utils::hex8(id).c_str(),
                    type_name(*database, id).c_str());
      out.line(head + what);
    }
    if (json_) {
      out.line(ordered_json{{"entries", entries.size()}, {"damaged", list}}.dump(2));
    } else {
      out.line(std::to_string(entries.size()) + " entries, " + std::to_string(damaged) +
               " damaged");
    }
    return damaged == 0 ? 0 : 1;
  }

 private:
  Operands operands_{"check", false};
  bool json_ = false;
  unsigned jobs_ = brackwater_dat_parallel::hardware_jobs();
};

}  // namespace

std::unique_ptr<Command> make_check() {
  return std::make_unique<Check>();
}

}  // namespace brackwater_tool
