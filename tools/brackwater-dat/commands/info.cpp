// info: the header field by field, the archive kind and the entry count.

#include "command.hpp"
#include "records_json.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Info final : public Command {
 public:
  void configure(CLI::App& app) override { app.add_flag("--json", json_, "JSON output"); }

  int run(Output& out, Invocation& in) override {
    const DatDatabase* database = &in.archive();
    if (json_) {
      out.line(info_json(*database).dump(2));
      return 0;
    }
    const DatHeader& header = database->header();
    char line[160];
    for_each_field(dat_header_layout, header, [&](std::string_view name, const auto& value, auto) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint32_t>) {
        std::snprintf(line, sizeof line, "%-16.*s %10u  0x%s", static_cast<int>(name.size()),
                      name.data(), value, utils::hex8(value).c_str());
      } else {
        const std::string text = escape_controls(version_text(header));
        std::snprintf(line, sizeof line, "%-16.*s \"%s\"  %s", static_cast<int>(name.size()),
                      name.data(), text.c_str(), utils::hex_bytes(value).c_str());
      }
      out.line(line);
    });
    std::snprintf(line, sizeof line, "%-16s %s", "kind",
                  std::string(to_string(dat_kind_of(header))).c_str());
    out.line(line);
    std::snprintf(line, sizeof line, "%-16s %zu", "entries", database->directory().size());
    out.line(line);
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
