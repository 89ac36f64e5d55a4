// did-mapper: one DID mapper record's four tables, decoded exactly.

#include "brackwater_dat/brackwater_dat.hpp"
#include "command.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "id 25000001", then each table's size and lead byte and its keys and
// values, names quoted as JSON quotes them, so that an empty name or a
// trailing space shows.
void text_form(const Document& doc, Output& out) {
  out.line("id " + cell_text(doc["id"]));
  for (const auto& [section, lead_byte] : doc["lead_bytes"].items()) {
    const std::string table = section + "_map";
    out.line(table + " (" + std::to_string(doc[table].size()) + " entries, lead byte " +
             cell_text(lead_byte) + ")");
    const bool names = std::string_view(section).ends_with("_name");
    for (const auto& [key, value] : doc[table].items()) {
      out.line("  " + key + "  " +
               (names ? value.dump(-1, ' ', false, Document::error_handler_t::replace)
                      : cell_text(value)));
    }
  }
}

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
    print(out, did_mapper_json(read->record), json_, text_form);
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
