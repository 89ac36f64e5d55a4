// cat: the chosen files' bytes, expanded, one after another in id order, read
// strictly unless asked otherwise.

#include <CLI/CLI.hpp>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/error.hpp"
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
    const Archive* archive = &in.archive();
    const Selected* selected = &in.selected;
    // Like cat of several files: a damaged one is named and left out (or, with
    // --lenient, written as far as it reads), and the others still follow.
    // The judge's own buffer is written out: each file is held once.
    int status = 0;
    Judge judge(archive->database(), archive->rule());
    for (const DatFileEntry& entry : selected->entries) {
      const PassEntry& e = judge.read(entry, PassGives::Expanded, lenient_);
      if (!e.verdict.bytes_sound()) {
        status = 1;
        if (!lenient_ || e.lenient_error) {
          fail(escape_controls(describe(lenient_ && e.lenient_error ? *e.lenient_error : *e.verdict.error)));
          continue;
        }
        warn("writing what could be read: " + escape_controls(describe(*e.verdict.error)));
      }
      out.bytes(e.bytes);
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
