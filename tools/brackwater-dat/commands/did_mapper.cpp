// did-mapper: one DID mapper record's four tables, decoded exactly.

#include <CLI/CLI.hpp>

#include "brackwater_dat/utils.hpp"
#include "brackwater_dat/archive.hpp"
#include "command.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "id 25000001", then each table's size and lead byte and its keys and
// values in ascending key order, as the document holds them: ids as they
// stand, names quoted as JSON quotes them, so that an empty name or a
// trailing space shows.
void text_form(const Document& document, Output& out) {
  out.line("id " + document["id"].get_ref<const std::string&>());
  // A table a lead byte, in the document's order: "client_id" leads
  // "client_id_map".
  for (const auto& [lead, byte] : document["lead_bytes"].items()) {
    const std::string name = lead + "_map";
    const Document& table = document[name];
    const bool of_names = lead.ends_with("_name");
    out.line(name + " (" + std::to_string(table.size()) + " entries, lead byte " + byte.dump() +
             ")");
    for (const auto& [key, value] : table.items()) {
      out.line("  " + key + "  " +
               (of_names ? value.dump(-1, ' ', false, Document::error_handler_t::replace)
                         : value.get_ref<const std::string&>()));
    }
  }
}

class DidMapperCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    auto* json = app.add_flag("--json", json_, "JSON output");
    app.add_flag("--raw", raw_,
                 "with --json, also each text's stored bytes in hex (client_name_map_raw, "
                 "server_name_map_raw), so that a text round-trips")
        ->needs(json);
    app.add_flag("--lenient", lenient_,
                 "decode what can be read of a damaged file (still warns and exits 1)");
  }

  int run(Output& out, Invocation& in) override {
    const Archive* archive = &in.archive();
    const std::uint32_t id = in.id;
    const auto read =
        archive->record(id, lenient_, raw_ ? RecordTexts::AlsoRaw : RecordTexts::Decoded);
    if (!read) {
      // A missing id in the tool's own words; the library's text stays its callers'.
      if (read.error().kind == DidMapperError::Kind::NotFound) {
        return fail(printable(in.paths.front()) + ": no entry " + utils::hex8(id));
      }
      return fail(escape_controls(read.error().message));
    }
    int status = 0;
    if (read->damage) {
      warn("decoded what could be read: " + escape_controls(read->damage->message));
      status = 1;
    }
    print(out, did_mapper_json(read->record, raw_ ? &*read->raw_texts : nullptr), json_, text_form);
    return status;
  }

 private:
  bool json_ = false;
  bool raw_ = false;
  bool lenient_ = false;
};

}  // namespace

std::unique_ptr<Command> make_did_mapper() {
  return std::make_unique<DidMapperCommand>();
}

}  // namespace brackwater_tool
