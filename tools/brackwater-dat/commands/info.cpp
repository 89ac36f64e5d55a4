// info: the header field by field, the archive kind and the entry count.

#include <CLI/CLI.hpp>

#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "block_size            1024  0x00000400": a line a field of the document,
// the version as text and bytes, then the kind and the entry count.
void text_form(const Document& document, Output& out) {
  char line[160];
  for (const auto& [name, value] : document.items()) {
    if (name == "version_text") continue;  // beside the version's bytes
    if (name == "kind") {
      std::snprintf(line, sizeof line, "%-16s %s", name.c_str(),
                    value.get_ref<const std::string&>().c_str());
    } else if (name == "entries") {
      std::snprintf(line, sizeof line, "%-16s %s", name.c_str(), value.dump().c_str());
    } else if (value.is_string()) {  // the version's bytes, in hex
      std::snprintf(line, sizeof line, "%-16s \"%s\"  %s", name.c_str(),
                    escape_controls(document["version_text"].get_ref<const std::string&>()).c_str(),
                    escape_controls(value.get_ref<const std::string&>()).c_str());
    } else {
      const auto number = value.get<std::uint32_t>();
      std::snprintf(line, sizeof line, "%-16s %10u  0x%s", name.c_str(), number,
                    utils::hex8(number).c_str());
    }
    out.line(line);
  }
}

class Info final : public Command {
 public:
  void configure(CLI::App& app) override { app.add_flag("--json", json_, "JSON output"); }
  // The header and what of the directory reads, of a download cut short too
  // (with a warning that says how much is missing).

  int run(Output& out, Invocation& in) override {
    print(out, info_json(in.archive().database()), json_, text_form);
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
