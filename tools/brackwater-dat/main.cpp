// brackwater-dat: look inside a DAT archive from the command line.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "console.hpp"
#include "manual.hpp"
#include "output.hpp"

namespace {

using namespace brackwater_tool;

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word that is not an option must name a subcommand; say which one
// was probably meant when it does not.
std::optional<int> unknown_subcommand(int argc, char** argv, const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
#ifndef BRACKWATER_WITH_MOUNT
    if (word == "mount") {
      fail("mount is available on Linux only");
      return kUsageError;
    }
#endif
    const auto nearest =
        std::min_element(names.begin(), names.end(), [&](const auto& a, const auto& b) {
          return edit_distance(word, a) < edit_distance(word, b);
        });
    std::string message = "'" + escape_controls(word) + "' is not a subcommand";
    if (edit_distance(word, *nearest) <= std::max<std::size_t>(2, word.size() / 2)) {
      message += "; did you mean '" + *nearest + "'?";
    } else {
      message += "; see 'brackwater-dat --help'";
    }
    fail(message);
    return kUsageError;
  }
  return std::nullopt;
}

// "cat [ARCHIVE] ID|PREFIX...": the table's operands, which CLI11 cannot say
// (that the first of them is optional).
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    for (const CommandRow& row : command_table()) {
      if (app->get_name() == row.name) {
        return "Usage: " + name + " [OPTIONS] " + row.operands() + "\n";
      }
    }
    return CLI::Formatter::make_usage(app, std::move(name));
  }

  // After an option's names, its value's name alone ("-o,--out DIR"): the
  // descriptions say what is required and what excludes what, in words. An
  // operand's line is its name and what it is.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0 || !option->nonpositional()) return "";
    // The name without its validator's text ("N", not "N:N>=1").
    std::string name = option->get_type_name();
    name = name.substr(0, name.find(':'));
    std::string text = " " + name;
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    return text;
  }
};

// The subcommand the words name, for pointing at its --help.
std::string help_pointer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const CommandRow& row : command_table()) {
      if (argv[i] == row.name) return "see 'brackwater-dat " + std::string(row.name) + " --help'";
    }
  }
  return "see 'brackwater-dat --help'";
}

}  // namespace

int main(int argc, char** raw_argv) {
#if defined(__GLIBC__)
  // Each thread's heap grows by the C library's step of 128 KiB, a call that
  // takes the process's memory map for writing while the other threads fault
  // pages in under it: `ls -l` of a 57 MiB archive on 8 threads spent a fifth
  // of its time waiting so (32 ms, 26 with steps of 4 MiB). A step is address
  // space; its pages are still given only as they are touched.
  mallopt(M_TOP_PAD, 4 << 20);
#endif
  // The words as UTF-8 on every platform; `argv` points into them.
  std::vector<std::string> words = brackwater_tool::utf8_arguments(argc, raw_argv);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();
  CLI::App app{
      "Look inside a DAT archive: its header, its files and its DID mapper records.\n"
      "ARCHIVE defaults to $BRACKWATER_PORTAL_DAT, else portal.dat in the working directory,\n"
      "else dats/portal.dat under the source tree the tool was built from.\n"
      "IDs are hexadecimal, 0x optional. Reads are strict: damaged data is an error."};
  app.set_version_flag("--version", "brackwater-dat " BRACKWATER_VERSION);
  app.formatter(std::make_shared<Formatter>());
  app.require_subcommand(0, 1);
  // Options start with "-" everywhere; on Windows "/data/portal.dat" is a path.
  app.allow_windows_style_options(false);
#ifndef BRACKWATER_WITH_MOUNT
  app.footer("mount is not built here (it needs FUSE 3, on Linux).");
#endif

  struct Parsed {
    CLI::App* sub;
    std::unique_ptr<Command> command;
    std::unique_ptr<Setup> setup;
  };
  std::vector<Parsed> commands;
  for (const CommandRow& row : command_table()) {
    CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.summary));
    auto setup = std::make_unique<Setup>(row);
    auto command = row.make();
    setup->add_operands(*sub);
    command->configure(*sub);
    setup->add_salvage(*sub);
    setup->add_jobs(*sub);
    commands.push_back({sub, std::move(command), std::move(setup)});
  }

  // The manual page, written at build time from the table and the options.
  bool manual = false;
  app.add_flag("--manual", manual, "")->group("");
  if (const auto status = unknown_subcommand(argc, argv, app)) return *status;
  // Words after "--" are operands whatever they look like ("ls -- -x.dat");
  // they are kept away from the parser and handed to the command.
  std::vector<std::string> after_dashes;
  if (const auto dashes = std::find(argv + 1, argv + argc, std::string_view("--"));
      dashes != argv + argc) {
    after_dashes.assign(dashes + 1, argv + argc);
    argc = static_cast<int>(dashes - argv);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fail(escape_controls(e.what()) + " (" + help_pointer(argc, argv) + ")");
    return kUsageError;
  }
  if (manual) {
    Output out;
    out.text(manual_page(app, BRACKWATER_VERSION));
    return out.finish(0);
  }
  for (auto& [sub, command, setup] : commands) {
    if (!sub->parsed()) continue;
    auto invocation = setup->resolve(std::move(after_dashes), *command);
    if (!invocation) return invocation.error();
    Output out;
    const int status = out.finish(command->run(out, *invocation));
    // The process ends here, and its memory goes back to the system whole:
    // freeing the open archives' directories and kept verdicts piece by
    // piece first would cost a whole-archive command a sixth of its time
    // (40 of 230 ms on 300,000 entries). `exit` still flushes the streams
    // and runs what is registered to run at exit; only these locals are
    // left as they are.
    std::cout.flush();
    std::exit(status);
  }
  std::cout << app.help();
  return kUsageError;
}
