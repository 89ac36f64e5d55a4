// did-mapper: one DID mapper record's four tables, decoded exactly.

#include "brackwater_dat/brackwater_dat.hpp"
#include "command.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class DidMapperCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("--json", json_, "JSON output");
    app.add_flag("--lenient", lenient_,
                 "decode what can be read of a damaged file (still warns and exits 1)");
  }

  int run(Output& out, Invocation& in) override {
    const DatDatabase* database = &in.archive();
    const std::uint32_t id = in.id;
    const auto read = read_did_mapper_with_damage(*database, id, lenient_);
    if (!read) return fail(escape_controls(read.error().message));
    int status = 0;
    if (read->damage) {
      warn("decoded what could be read: " + escape_controls(read->damage->message));
      status = 1;
    }
    const DidMapper* record = &read->record;

    const nlohmann::ordered_json doc = did_mapper_json(*record);
    if (json_) {
      out.line(doc.dump(2));
      return status;
    }
    out.line("id " + utils::hex8(record->id));
    for (const char* section : {"client_id", "client_name", "server_id", "server_name"}) {
      const std::string table = std::string(section) + "_map";
      out.line(table + " (" + std::to_string(doc[table].size()) + " entries, lead byte " +
               std::to_string(doc["lead_bytes"][section].get<unsigned>()) + ")");
      // Names are quoted, as JSON quotes them, so that an empty name or a
      // trailing space shows.
      const bool names = std::string_view(section).ends_with("_name");
      for (const auto& [key, value] : doc[table].items()) {
        out.line("  " + key + "  " +
                 (names ? value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                        : escape_controls(value.get<std::string>())));
      }
    }
    return status;
  }

 private:
  bool json_ = false;
  bool lenient_ = false;
};

}  // namespace

std::unique_ptr<Command> make_did_mapper() {
  return std::make_unique<DidMapperCommand>();
}

}  // namespace brackwater_tool
