// info: the header field by field, the archive kind and the entry count.

#include <type_traits>

#include <CLI/CLI.hpp>

#include "brackwater_dat/record_layout.hpp"
#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "block_size            1024  0x00000400": a line a field, the version as
// text and bytes, then the kind and the entry count.
void text_form(const DatDatabase& database, Output& out) {
  char line[160];
  const DatHeader& header = database.header();
  for_each_field(dat_header_layout, header, [&](std::string_view name, const auto& value, auto) {
    const std::string field(name);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint32_t>) {
      std::snprintf(line, sizeof line, "%-16s %10u  0x%s", field.c_str(), value,
                    utils::hex8(value).c_str());
    } else {
      std::snprintf(line, sizeof line, "%-16s \"%s\"  %s", field.c_str(),
                    escape_controls(version_text(header)).c_str(),
                    escape_controls(utils::hex_bytes(value)).c_str());
    }
    out.line(line);
  });
  std::snprintf(line, sizeof line, "%-16s %s", "kind",
                std::string(to_string(dat_kind_of(header))).c_str());
  out.line(line);
  std::snprintf(line, sizeof line, "%-16s %zu", "entries", database.directory().size());
  out.line(line);
}

class Info final : public Command {
 public:
  void configure(CLI::App& app) override { app.add_flag("--json", json_, "JSON output"); }
  // The header and what of the directory reads, of a download cut short too
  // (with a warning that says how much is missing).

  int run(Output& out, Invocation& in) override {
    const DatDatabase* database = &in.archive().database();
    if (json_) {
      print(out, info_json(*database), true, {});
    } else {
      text_form(*database, out);
    }
    return 0;
  }

 private:
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> make_info() {
  return std::make_unique<Info>();
}

}  // namespace brackwater_tool
