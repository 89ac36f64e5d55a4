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
};

/// Every command, in the order `--help` lists them.
std::span<const CommandRow> command_table();

/// Where a command's run failed before it began: the status to exit with, the
/// message already printed.
using Status = int;

/// A command's operands: an optional ARCHIVE, then an ID when it takes one.
class Operands {
 public:
  Operands(std::string_view command, bool takes_id) : command_(command), takes_id_(takes_id) {}
  void add_to(CLI::App& app);
  /// The archive (given, or the default one) and the id (0 when the command
  /// takes none). On a usage error, or when no archive is found, prints one
  /// line and returns the exit status.
  struct Resolved {
    std::filesystem::path archive;
    std::uint32_t id = 0;
  };
  std::expected<Resolved, Status> resolve(std::vector<std::string> after_dashes) const;

 private:
  std::string command_;
  bool takes_id_;
  std::vector<std::string> words_;
};

/// `-t, --type NAME`, repeatable where a command allows several.
class TypeOption {
 public:
  void add_to(CLI::App& app);
  /// The type named, if any; an unknown name prints the valid ones and gives
  /// the usage status.
  std::expected<std::optional<brackwater_dat::DatFileType>, Status> resolve() const;

 private:
  std::optional<std::string> name_;
};

/// `-j, --jobs N`: threads to use, at least 1 (default: one per hardware thread).
/// A count above `max_useful_jobs()` is lowered to it, with a note on standard
/// error; anything but a whole number of at least 1 is a usage error.
void add_jobs_option(CLI::App& app, unsigned& jobs);
/// The most threads that help: 4 per hardware thread.
unsigned max_useful_jobs();

/// A file id written in hexadecimal, with or without "0x".
std::optional<std::uint32_t> parse_id(std::string_view text);

}  // namespace brackwater_tool
