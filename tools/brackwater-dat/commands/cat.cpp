// cat: the chosen files' bytes, expanded, one after another in id order, read
// strictly unless asked otherwise.

#include "brackwater_dat/brackwater_dat.hpp"
#include "command.hpp"
#include "console.hpp"

namespace brackwater_tool {
namespace {

using namespace brackwater_dat;

class Cat final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("-f,--force", force_, "write binary data to a terminal too");
    app.add_flag("--lenient", lenient_,
                 "write what can be read of a damaged file (still warns and exits 1)");
  }

  std::optional<Status> before_opening(const Invocation&) override {
    if (!force_ && is_terminal(kStandardOutput)) {
      return fail("refusing to write binary data to a terminal (redirect it, or use --force)");
    }
    set_binary_stdout();
    return std::nullopt;
  }

  int run(Output& out, Invocation& in) override {
    const DatDatabase* database = &in.archive();
    const Selected* selected = &in.selected;
    // Like cat of several files: a damaged one is named and left out (or, with
    // --lenient, written as far as it reads), and the others still follow.
    int status = 0;
    for (const DatFileEntry& entry : selected->entries) {
      const auto read = read_with_damage(*database, entry.id, lenient_);
      if (!read) {
        fail(escape_controls(describe(read.error())));
        status = 1;
        continue;
      }
      if (read->damage) {
        warn("writing what could be read: " + escape_controls(describe(*read->damage)));
        status = 1;
      }
      out.bytes(read->bytes);
    }
    return status;
  }

 private:
  bool force_ = false;
  bool lenient_ = false;
};

}  // namespace

std::unique_ptr<Command> make_cat() {
  return std::make_unique<Cat>();
}

}  // namespace brackwater_tool
