// completions: the shell completion script, written from the tool's own
// commands and options (the build installs the three).

#include <CLI/CLI.hpp>

#include "completions.hpp"
#include "command.hpp"

namespace brackwater_tool {
namespace {

class Completions final : public Command {
 public:
  void configure(CLI::App& app) override { root_ = app.get_parent(); }

  int run(Output& out, Invocation& in) override {
    const auto script = completion_script(*root_, in.word);
    if (!script) {
      fail(escape_controls(script.error()));
      return kUsageError;
    }
    out.text(*script);
    return 0;
  }

 private:
  const CLI::App* root_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> make_completions() {
  return std::make_unique<Completions>();
}

}  // namespace brackwater_tool
