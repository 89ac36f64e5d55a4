// completions: the shell completion script, written from the tool's own
// commands and options (the build installs the three).

#include "completions.hpp"
#include "command.hpp"

namespace brackwater_tool {
namespace {

class Completions final : public Command {
 public:
  void configure(CLI::App& app) override {
    root_ = app.get_parent();
    app.add_option("SHELL", shell_, "bash, zsh or fish")->required()->type_name("bash|zsh|fish");
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    if (!after_dashes.empty()) {
      fail("usage: brackwater-dat completions bash|zsh|fish");
      return kUsageError;
    }
    const auto script = completion_script(*root_, shell_);
    if (!script) {
      fail(escape_controls(script.error()));
      return kUsageError;
    }
    out.text(*script);
    return 0;
  }

 private:
  const CLI::App* root_ = nullptr;
  std::string shell_;
};

}  // namespace

std::unique_ptr<Command> make_completions() {
  return std::make_unique<Completions>();
}

}  // namespace brackwater_tool
