#pragma once
// A subcommand of the tool: it registers its options on its own CLI11
// subcommand and runs once the command line is parsed. `main.cpp` walks the
// table of commands (`commands/table.cpp`), so a new command is one file and
// one row.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/selection.hpp"
#include "output.hpp"

namespace brackwater_tool {

/// Exit status of a usage error.
inline constexpr int kUsageError = 2;

class Command {
 public:
  virtual ~Command() = default;
  /// Adds the command's options and operands to its subcommand.
  virtual void configure(CLI::App& app) = 0;
  /// Runs the parsed command; `after_dashes` holds the words given after
  /// "--", which are operands whatever they look like. Returns the exit status.
  virtual int run(Output& out, std::vector<std::string> after_dashes) = 0;
};

/// One row of the command table.
struct CommandRow {
  std::string_view name;
  std::string_view summary;
  std::unique_ptr<Command> (*make)();
  /// The operands as the usage line shows them: "[ARCHIVE]" or "[ARCHIVE] ID".
  std::string_view operands = "[ARCHIVE]";
  /// The manual's examples: lines of "command line\twhat it does".
  std::string_view examples = {};
  /// The manual's exit statuses, when they are not the tool's usual ones.
  std::string_view exit_status = {};
};

/// Every command, in the order `--help` lists them.
std::span<const CommandRow> command_table();

/// Where a command's run failed before it began: the status to exit with, the
/// message already printed.
using Status = int;

/// What a command takes after its optional ARCHIVE.
enum class Takes : std::uint8_t {
  Nothing,    ///< `[ARCHIVE]`
  OneId,      ///< `[ARCHIVE] ID`
  Selection,  ///< `[ARCHIVE] [ID|PREFIX]...`: any number of ids and id prefixes
};

/// A command's operands: an optional ARCHIVE, then what the command takes.
/// With `Takes::Selection` the first word is the archive unless it reads as an
/// id or id prefix (write "./cafe" for an archive named like one).
class Operands {
 public:
  Operands(std::string_view command, Takes takes) : command_(command), takes_(takes) {}
  void add_to(CLI::App& app);
  /// The archive (given, or the default one), the id (`Takes::OneId`) and the
  /// selection's words (`Takes::Selection`). On a usage error, or when no
  /// archive is found, prints one line and returns the exit status.
  struct Resolved {
    std::filesystem::path archive;
    std::uint32_t id = 0;
    std::vector<std::string> selection;
  };
  std::expected<Resolved, Status> resolve(std::vector<std::string> after_dashes) const;
  /// "usage: brackwater-dat ls [OPTIONS] [ARCHIVE] [ID|PREFIX]..."
  std::string usage() const;

 private:
  std::string command_;
  Takes takes_;
  std::vector<std::string> words_;
};

/// Which entries a command works on: the ids and id prefixes among its
/// operands, `-t, --type NAME` and `-T, --ids-from FILE` (one id or prefix a
/// line, "-" for standard input), each as often as wanted.
class SelectionOptions {
 public:
  void add_to(CLI::App& app);
  /// The selection `words` (the operands' ids and prefixes) and the options
  /// make. A word that is no id or prefix, or an unknown type, is a usage
  /// error; a list that cannot be read, an error (status 1). Either prints one
  /// line and gives the status.
  std::expected<brackwater_dat::Selection, Status> resolve(
      const std::vector<std::string>& words) const;
  /// Whether anything narrows the selection (for commands that need a choice).
  bool given(const std::vector<std::string>& words) const {
    return !words.empty() || !types_.empty() || !lists_.empty();
  }

 private:
  std::vector<std::string> types_;
  std::vector<std::string> lists_;
};

/// The entries `selection` chooses in `database`. When an id or prefix
/// chooses none, prints "no entry matches ..." and gives `unmatched_status`.
std::expected<brackwater_dat::Selected, Status> select_entries_or_fail(
    const brackwater_dat::DatDatabase& database, const brackwater_dat::Selection& selection,
    Status unmatched_status = 1);

/// `-j, --jobs N`: threads to use, at least 1 (default: one per hardware thread).
/// A count above `max_useful_jobs()` is lowered to it, with a note on standard
/// error; anything but a whole number of at least 1 is a usage error.
void add_jobs_option(CLI::App& app, unsigned& jobs);
/// The most threads that help: 4 per hardware thread.
unsigned max_useful_jobs();

/// A file id written in hexadecimal, with or without "0x".
std::optional<std::uint32_t> parse_id(std::string_view text);

}  // namespace brackwater_tool
