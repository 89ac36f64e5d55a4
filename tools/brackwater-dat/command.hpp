#pragma once
// A subcommand of the tool and its row in the table (`commands/table.cpp`).
// The row says what the command takes; `main.cpp` walks the table, adds each
// command's operands and options, and once the command line is parsed,
// resolves them, opens the archive and hands the command an `Invocation`. A
// new command is one file and one row: the build lists the file, declares its
// factory and writes the completions from the table.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_ids.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/selection.hpp"
#include "opening.hpp"
#include "output.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace brackwater_tool {

/// Exit status of a usage error.
inline constexpr int kUsageError = 2;

/// Where a command's run failed before it began: the status to exit with, the
/// message already printed.
using Status = int;

/// The operands a command takes. The dispatcher adds them to the command's
/// subcommand, resolves them once the command line is parsed, and opens the
/// archives they name.
enum class Takes : std::uint8_t {
  Nothing,      ///< `[ARCHIVE]`
  OneId,        ///< `[ARCHIVE] ID`
  Selection,    ///< `[ARCHIVE] [ID|PREFIX]...`, with `-t` and `-T`
  Choice,       ///< `[ARCHIVE] ID|PREFIX...`: a selection that must narrow (ids, -t or -T)
  /// `[ARCHIVE|FOLDER]...`: any number of archives, a folder standing for
  /// the archives (`*.dat`) in it, in name order.
  Archives,
  /// `[ARCHIVE|FOLDER]... MOUNTPOINT`: archives and folders as `Archives`,
  /// then the mount point.
  ArchivesThenMountPoint,
  TwoArchives,  ///< `OLD NEW [ID|PREFIX]...`, with `-t` and `-T`
  Word,         ///< one word of the command's own (the row's `word`), no archive
};

/// What the dispatcher hands a command: its operands resolved and its
/// archives open.
struct Invocation {
  /// The archives, as named or found: one, OLD and NEW, or (`Archives`)
  /// every archive named or found in a folder that opened (none for `Word`).
  std::vector<std::filesystem::path> paths;
  /// Those archives, open.
  std::vector<brackwater_dat::Archive> archives;
  std::uint32_t id = 0;  ///< `Takes::OneId`
  std::string word;  ///< the mount point and `Takes::Word`'s word, as given
  /// The ids, prefixes, -t and -T of a selection.
  brackwater_dat::Selection selection;
  /// With one archive, the entries `selection` chooses, in id order (all of
  /// them when it does not narrow, unless the row lists only a narrowed
  /// choice).
  brackwater_dat::Selected selected;
  unsigned jobs = 1;  ///< `-j`, where the row has it
  /// How the archives were opened: `--salvage` given (where the row has it),
  /// or the row's own way.
  Salvage salvage = Salvage::Never;

  brackwater_dat::Archive& archive() { return archives.front(); }
  const std::filesystem::path& path() const { return paths.front(); }
};

class Command {
 public:
  virtual ~Command() = default;
  /// Adds the command's own options to its subcommand (the operands, `-t`,
  /// `-T` and `-j` are added from its row).
  virtual void configure(CLI::App&) {}
  /// Runs before the archives open, the operands resolved: a refusal that
  /// needs no archive (a terminal for binary data, an unusable mount point)
  /// prints its line and gives its status here.
  virtual std::optional<Status> before_opening(const Invocation&) { return std::nullopt; }
  /// Runs the parsed command. Returns the exit status.
  virtual int run(Output& out, Invocation& in) = 0;
};

/// One row of the command table. The dispatcher does the set-up that the row
/// describes; a command is its file and its row. The factory `make_NAME` is
/// declared from the file's name (commands/NAME.cpp) at build time.
struct CommandRow {
  std::string_view name;
  std::string_view summary;
  std::unique_ptr<Command> (*make)();
  Takes takes = Takes::Nothing;
  /// `-j, --jobs N`.
  bool jobs = false;
  /// Which archives that do not open are opened again salvaging: `Never`;
  /// `CutShort` always (those shorter than their header says); `Damaged` when
  /// `--salvage` is given (then also those whose directory is damaged
  /// otherwise), the row having the flag.
  Salvage salvage = Salvage::Never;
  /// The status when the set-up fails (an archive that does not open, an id
  /// list that cannot be read): 1, or 2 where 1 means something else.
  Status trouble = 1;
  /// `Takes::Word`: the word as the usage line shows it ("bash|zsh|fish").
  std::string_view word = {};
  /// `Takes::Word`: the operand's name and line in the help ("SHELL", "the
  /// shell the script is for").
  std::string_view word_name = {};
  std::string_view word_help = {};
  /// Shown after the operands in the usage line: "-o DIR".
  std::string_view also = {};
  /// The manual's examples: lines of "command line\twhat it does".
  std::string_view examples = {};
  /// The manual's exit statuses, when they are not the tool's usual ones.
  std::string_view exit_status = {};
  /// `Takes::Selection`: the chosen entries are listed (`Invocation::selected`)
  /// only where the selection narrows them; choosing all, the command reads
  /// the whole archive its own way and the list would be a copy of the
  /// directory.
  bool lists_only_narrowed = false;

  /// "[ARCHIVE] [ID|PREFIX]... -o DIR": the operands as the usage line shows them.
  std::string operands() const;
  /// "usage: brackwater-dat ls [OPTIONS] [ARCHIVE] [ID|PREFIX]..."
  std::string usage() const;
};

/// Every command, in the order `--help` lists them.
std::span<const CommandRow> command_table();

/// The set-up of one command, as its row describes it: the operands, `-t`,
/// `-T` and `-j` added to its subcommand, then resolved into an `Invocation`,
/// with the archives open.
class Setup {
 public:
  explicit Setup(const CommandRow& row);
  /// Adds the operands (and `-t`, `-T`) before the command's own options, and
  /// `-j` after them.
  void add_operands(CLI::App& app);
  void add_jobs(CLI::App& app);
  /// `--salvage`, where the row has it.
  void add_salvage(CLI::App& app);
  /// Resolves the operands and options, asks `command` whether to go on, and
  /// opens the archives. On a usage error, or anything that stops the run
  /// before it begins, prints one line and gives the status.
  std::expected<Invocation, Status> resolve(std::vector<std::string> after_dashes,
                                            Command& command) const;

 private:
  /// `found_in_folder`: which of the paths were found in a folder named.
  std::expected<Invocation, Status> resolve_operands(std::vector<std::string> words,
                                                     std::vector<bool>& found_in_folder) const;
  std::expected<brackwater_dat::Selection, Status> resolve_selection(
      const std::vector<std::string>& words) const;

  const CommandRow& row_;
  std::vector<std::string> words_;
  std::vector<std::string> types_;
  std::vector<std::string> lists_;
  unsigned jobs_ = 0;  // 0 until -j is given: then as the archive's size suggests
  bool salvage_ = false;  // --salvage given
};

/// The most threads that help with `-j`: 4 per hardware thread.
unsigned max_useful_jobs();


}  // namespace brackwater_tool
