// cat: one file's bytes, expanded, read strictly unless asked otherwise.

#include "brackwater_dat/brackwater_dat.hpp"
#include "command.hpp"
#include "console.hpp"
#include "opening.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Cat final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    app.add_flag("-f,--force", force_, "write binary data to a terminal too");
    app.add_flag("--lenient", lenient_,
                 "write what can be read of a damaged file (still warns and exits 1)");
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    if (!force_ && is_terminal(kStandardOutput)) {
      return fail("refusing to write binary data to a terminal (redirect it, or use --force)");
    }
    set_binary_stdout();
    const auto database = open_archive(operands->archive);
    if (!database) return 1;
    const std::uint32_t id = operands->id;
    const auto read = read_with_damage(*database, id, lenient_);
    if (!read) return fail(escape_controls(describe(read.error())));
    if (read->damage) {
      warn("writing what could be read: " + escape_controls(describe(*read->damage)));
    }
    out.bytes(read->bytes);
    return read->damage ? 1 : 0;
  }

 private:
  Operands operands_{"cat", true};
  bool force_ = false;
  bool lenient_ = false;
};

}  // namespace

std::unique_ptr<Command> make_cat() {
  return std::make_unique<Cat>();
}

}  // namespace brackwater_tool
