// info: the header field by field, the archive kind and the entry count.

#include "command.hpp"
#include "printer.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

// "block_size            1024  0x00000400": a line a field, the version as
// text and bytes, then the kind and the entry count.
void text_form(const Document& doc, Output& out) {
  char line[160];
  for (const auto& [name, value] : doc.items()) {
    if (name == "version_text") continue;
    if (name == "version_string") {
      std::snprintf(line, sizeof line, "%-16s \"%s\"  %s", name.c_str(),
                    cell_text(doc["version_text"]).c_str(), cell_text(value).c_str());
    } else if (value.is_number() && name != "entries") {
      const auto number = value.get<std::uint32_t>();
      std::snprintf(line, sizeof line, "%-16s %10u  0x%s", name.c_str(), number,
                    utils::hex8(number).c_str());
    } else {
      std::snprintf(line, sizeof line, "%-16s %s", name.c_str(), cell_text(value).c_str());
    }
    out.line(line);
  }
}

class Info final : public Command {
 public:
  void configure(CLI::App& app) override { app.add_flag("--json", json_, "JSON output"); }

  int run(Output& out, Invocation& in) override {
    const DatDatabase* database = &in.archive();
    print(out, info_json(*database), json_, text_form);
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
