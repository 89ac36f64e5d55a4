// check: a strict read of every entry, and an exact decode of every DID mapper
// record, listing the damaged ones: the counterpart of `unzip -t`.

#include <nlohmann/json.hpp>

#include "brackwater_dat/brackwater_dat.hpp"
#include "brackwater_dat_parallel/for_each_index.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;
using nlohmann::ordered_json;

// What is wrong with one entry, or nothing when it reads exactly (and, for a
// DID mapper record, decodes exactly).
std::optional<std::string> damage_of(const DatDatabase& database, const DatFileEntry& entry,
                                     DatKind kind, std::vector<std::uint8_t>& bytes) {
  const auto read = database.get_file_exact(entry.id, bytes);
  if (!read) return describe(read.error(), /*with_file_id=*/false);
  if (DatFileType::from_id_in_dat(entry.id, kind) != DatFileType::DidMapper) return std::nullopt;
  const auto record = decode_did_mapper_exact(entry.id, bytes);
  if (!record) return record.error().message;
  return std::nullopt;
}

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
    const DatKind kind = dat_kind_of(database->header());
    const auto entries = entries_in_id_order(*database);
    std::vector<std::optional<std::string>> damages(entries.size());
    brackwater_dat_parallel::for_each_index(
        entries.size(), jobs_,
        [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
          damages[i] = damage_of(*database, entries[i], kind, bytes);
          return true;
        },
        [] {});
    std::size_t damaged = 0;
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!damages[i]) continue;
      ++damaged;
      const std::uint32_t id = entries[i].id;
      const std::string what = escape_controls(*damages[i]);
      if (json_) {
        list.push_back(
            {{"id", utils::hex8(id)}, {"type", type_name(*database, id)}, {"error", what}});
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
