// did-mapper: one DID mapper record's four tables, decoded exactly.

#include <algorithm>
#include <type_traits>
#include <variant>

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
// values in ascending key order, names quoted as JSON quotes them, so that an
// empty name or a trailing space shows.
void text_form(const DidMapper& record, Output& out) {
  out.line("id " + utils::hex8(record.id));
  for (const DidMapperTable& t : tables_of(record)) {
    std::visit(
        [&](const auto* map) {
          out.line(std::string(t.name) + " (" + std::to_string(map->size()) +
                   " entries, lead byte " + std::to_string(t.lead_byte) + ")");
          std::vector<std::uint32_t> keys;
          keys.reserve(map->size());
          for (const auto& [key, ignored] : *map) keys.push_back(key);
          std::sort(keys.begin(), keys.end());
          for (const std::uint32_t key : keys) {
            const auto& value = map->at(key);
            std::string shown;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
              shown = Document(value).dump(-1, ' ', false, Document::error_handler_t::replace);
            } else {
              shown = utils::hex8(value);
            }
            out.line("  " + utils::hex8(key) + "  " + shown);
          }
        },
        t.map);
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
    if (json_ && raw_) {
      print(out, did_mapper_json(read->record, &*read->raw_texts), true, {});
    } else if (json_) {
      print(out, did_mapper_json(read->record), true, {});
    } else {
      text_form(read->record, out);
    }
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
