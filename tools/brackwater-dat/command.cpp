/*
 * Turns a subcommand's row and the parsed command line into an `Invocation`: its paths, id, word,
 * selection, thread count and opened archives. The `add_` methods bind CLI11 options to members of
 * `Setup`, so the `Setup` must outlive the parse, and `resolve` is of use only after it. `resolve`
 * sorts the words into archives, ids and prefixes, lets the command stop before opening, opens the
 * archives, then settles the thread count and the selected entries. Failures print their line on
 * the way and come back as a status: `kUsageError` for a wrongly written command line, the row's
 * `trouble` for most others.
 */
#include <CLI/CLI.hpp>

#include "command.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/fan_out.hpp"

#include "opening.hpp"

namespace brackwater_tool {

// The most operands the parser itself will take, 65,536. It is a ceiling only: the real counts are
// checked in `resolve_operands`.
constexpr int kAnyCount = 1 << 16;

namespace {

// A list of ids: the file `name` names, or standard input for "-", read a
// piece at a time, so that its first bad line (or one too long) ends it.
// A list that cannot be read fails with status 1, one that reads but holds
// a bad line with the usage error's.
struct ListFailure {
  int status;
  std::string message;
};
std::expected<std::vector<brackwater_dat::IdPattern>, ListFailure> read_id_list(
    const std::string& name) {
  std::ifstream file;
  std::istream* in = &std::cin;
  const std::string shown =
      name == "-" ? std::string("standard input") : printable(path_of_argument(name));
  if (name != "-") {
    const std::filesystem::path path = path_of_argument(name);
    // An error here, such as a missing path, counts as "not a directory", so that the open below
    // fails and gives the reason.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      return std::unexpected(
          ListFailure{1, "cannot read the id list " + shown + ": it is a directory"});
    }
    // Cleared so that a value left by an earlier call is not reported as the reason. If the open
    // fails and leaves it 0, the message gives no reason.
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) {
      // Copied at once, since building the message could change `errno`.
      const int code = errno;
      return std::unexpected(ListFailure{
          1, "cannot read the id list " + shown +
                 (code != 0 ? ": " + std::string(std::strerror(code)) : std::string())});
    }
    in = &file;
  }
  brackwater_dat::IdListReader reader;
  std::array<char, 64 << 10> piece;
  // The last read comes up short and sets the stream's fail state, yet its bytes must still be
  // fed. A file of 100,000 bytes is fed as 65,536 and then 34,464; one of exactly 65,536 is fed
  // whole and then as an empty piece.
  while (*in) {
    in->read(piece.data(), piece.size());
    const auto got = static_cast<std::size_t>(in->gcount());
    if (auto fed = reader.feed(std::string_view(piece.data(), got)); !fed) {
      return std::unexpected(ListFailure{kUsageError, shown + ": " + escape_controls(fed.error())});
    }
  }
  // Both the end of the input and a read error end the loop; only `bad()` tells a failed read from
  // a complete one. Without this test a list cut off by an error would pass as a shorter list.
  if (in->bad()) return std::unexpected(ListFailure{1, "cannot read the id list " + shown});
  auto patterns = reader.finish();
  if (!patterns) {
    return std::unexpected(
        ListFailure{kUsageError, shown + ": " + escape_controls(patterns.error())});
  }
  return std::move(*patterns);
}

}  // namespace

namespace {

// The operands as the usage line shows them, and their name and help as
// `--help` shows them.
struct OperandHelp {
  std::string_view shape;
  std::string_view name;
  std::string_view text;
};
// `shape` goes into the usage line, `name` and `text` into the parser's help. The views point at
// string literals, so they stay valid after the return.
OperandHelp operand_help(Takes takes) {
  constexpr std::string_view kIds =
      "ids and id prefixes (25000001, 0x25000001, 25*), after an optional ARCHIVE";
  switch (takes) {
    case Takes::Nothing:
    case Takes::Word:  // its word is the row's own
      return {"[ARCHIVE]", "ARCHIVE", "archive file"};
    case Takes::OneId:
      return {"[ARCHIVE] ID", "ID", "the file id, after an optional ARCHIVE"};
    case Takes::Selection:
      return {"[ARCHIVE] [ID|PREFIX]...", "ID", kIds};
    case Takes::Choice:
      return {"[ARCHIVE] ID|PREFIX...", "ID", kIds};
    case Takes::Archives:
      return {"[ARCHIVE|FOLDER]...", "ARCHIVE",
              "archive files, or folders whose .dat files are archives (a client's folder)"};
    case Takes::ArchivesThenMountPoint:
      return {"[ARCHIVE|FOLDER]... MOUNTPOINT", "MOUNTPOINT",
              "the folder to mount on, after optional archives and folders of archives"};
    case Takes::TwoArchives:
      return {"OLD NEW [ID|PREFIX]...", "OLD NEW [ID]...",
              "the old and the new archive, then ids and id prefixes (25000001, 25*)"};
  }
  // Reached only by a value that no case above names.
  return {"[ARCHIVE]", "ARCHIVE", "archive file"};
}

}  // namespace

std::string CommandRow::operands() const {
  std::string text(takes == Takes::Word ? word : operand_help(takes).shape);
  if (!also.empty()) text += " " + std::string(also);
  return text;
}

// For a row NAME that takes `OneId` and has an empty `also`, this gives "usage: brackwater-dat
// NAME [OPTIONS] [ARCHIVE] ID".
std::string CommandRow::usage() const {
  return "usage: brackwater-dat " + std::string(name) + " [OPTIONS] " + operands();
}

namespace {

// Whether the row's entries can be narrowed by patterns, `-t` and `-T`. The same test decides
// which options are offered, whether a selection is built and whether entries are selected, so the
// three stay in step.
bool takes_selection(Takes takes) {
  return takes == Takes::Selection || takes == Takes::Choice || takes == Takes::TwoArchives;
}

}  // namespace

Setup::Setup(const CommandRow& row) : row_(row) {}

void Setup::add_operands(CLI::App& app) {
  // Operands are counted after parsing, so that too many get the usage line.
  if (row_.takes == Takes::Word) {
    app.add_option(std::string(row_.word_name),  words_,
                   std::string(row_.word_help) + ": " + std::string(row_.word))
        ->expected(0, kAnyCount);
  } else {
    const OperandHelp help = operand_help(row_.takes);
    app.add_option(std::string(help.name), words_, std::string(help.text))->expected(0, kAnyCount);
  }
  if (!takes_selection(row_.takes)) return;
  // Each `-t` takes a single value. Otherwise a vector option would go on taking words, and in `-t
  // did-mapper 25*` the prefix would be read as a second type.
  app.add_option("-t,--type", types_,
                 "only entries of this type (e.g. did-mapper, Prefix06; repeatable)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_option("-T,--ids-from", lists_,
                 "also the ids and prefixes in FILE, one a line (- for standard input)")
      ->type_name("FILE")
      ->allow_extra_args(false);
}

std::expected<Invocation, Status> Setup::resolve(std::vector<std::string> after_dashes,
                                                 Command& command) const {
  // Works on a copy, as this method is const. The words of `after_dashes` go last, so where the
  // last operand has its own meaning (an id, a mount point) it is taken from them first.
  std::vector<std::string> words = words_;
  words.insert(words.end(), after_dashes.begin(), after_dashes.end());
  std::vector<bool> found_in_folder;
  auto in = resolve_operands(std::move(words), found_in_folder);
  if (!in) return in;
  // A first value, there for `before_opening` to see; without `-j` it is set again once the
  // archives are open.
  in->jobs = jobs_ != 0 ? jobs_ : brackwater_dat::hardware_jobs();
  // Only a row marked `Damaged` depends on the `--salvage` flag, and without the flag it falls
  // back to `Never`. Any other row's setting is taken as it stands.
  in->salvage = row_.salvage == Salvage::Damaged ? (salvage_ ? Salvage::Damaged : Salvage::Never)
                                                  : row_.salvage;
  // At this point the paths, word, id, selection and thread count are set, but `archives` and
  // `selected` are not. A status returned here ends the run before any archive is opened.
  if (const auto stop = command.before_opening(*in)) return std::unexpected(*stop);
  auto archives = open_archives(in->paths, in->salvage, found_in_folder);
  if (!archives) return std::unexpected(row_.trouble);
  in->archives = std::move(*archives);
  // 0 means that no `-j` was given, as the option refuses zero. Archives whose defaults are 2 and
  // 6 give 6 threads. With no archives the hardware count set above stays.
  if (jobs_ == 0 && !in->archives.empty()) {
    in->jobs = 1;  // as the largest archive's work asks
    for (const brackwater_dat::Archive& archive : in->archives) {
      in->jobs = std::max(in->jobs, brackwater_dat::default_jobs(archive.database()));
    }
  }
  // Entries are selected here only for a single archive; with two, the selection is passed on
  // unapplied. A row with `lists_only_narrowed` gets no `selected` when the selection chooses
  // everything. A pattern or type that matches nothing fails the whole command, even if others
  // matched.
  if (takes_selection(row_.takes) && in->archives.size() == 1 &&
      !(row_.lists_only_narrowed && in->selection.chooses_all())) {
    auto selected = brackwater_dat::select_entries(in->archive().database(), in->selection);
    if (!selected.unmatched.empty()) {
      fail(escape_controls(
          brackwater_dat::describe_unmatched(selected.unmatched, in->selection.types)));
      return std::unexpected(row_.trouble);
    }
    in->selected = std::move(selected);
  }
  return in;
}

// Each case takes its archives, id or word off `words`; what is left must be ids and prefixes.
// `found_in_folder` gets one flag per path named for `Archives` and `ArchivesThenMountPoint`, and
// is left empty in the other cases.
std::expected<Invocation, Status> Setup::resolve_operands(std::vector<std::string> words,
                                                          std::vector<bool>& found_in_folder) const {
  Invocation in;
  const auto usage_error = [&](const std::string& line) {
    fail(line);
    return std::unexpected(kUsageError);
  };
  switch (row_.takes) {
    case Takes::Word:
      // Returns at once, with `paths` empty, so the default archive is not looked up for such a
      // row.
      if (words.size() != 1) return usage_error(row_.usage());
      in.word = std::move(words.front());
      return in;
    case Takes::TwoArchives:
      if (words.size() < 2) return usage_error(row_.usage());
      in.paths = {path_of_argument(words[0]), path_of_argument(words[1])};
      words.erase(words.begin(), words.begin() + 2);
      break;
    case Takes::Selection:
    case Takes::Choice:
      // The archive comes first, and is the one word that is no id or prefix.
      if (!words.empty() && !brackwater_dat::IdPattern::parse(words.front())) {
        // Only the first word can be an archive. In `portal.dat 25*` the first is taken as the
        // path; a second word that is no id or prefix is refused by the check after the switch.
        in.paths.push_back(path_of_argument(words.front()));
        words.erase(words.begin());
      }
      break;
    case Takes::Nothing:
      if (words.size() > 1) return usage_error(row_.usage());
      if (!words.empty()) in.paths.push_back(path_of_argument(words.front()));
      words.clear();
      break;
    case Takes::Archives:
    case Takes::ArchivesThenMountPoint: {
      // The mount point comes last; every word before it is an archive or a
      // folder of them.
      if (row_.takes == Takes::ArchivesThenMountPoint) {
        if (words.empty()) return usage_error(row_.usage());
        std::error_code error;
        // A lone word that names an existing file is taken for an archive whose mount point was
        // forgotten, not for the place to mount on.
        if (words.size() == 1 &&
            std::filesystem::is_regular_file(path_of_argument(words.back()), error)) {
          return usage_error("no mount point given after the archive " +
                             printable(path_of_argument(words.back())) + " (" + row_.usage() +
                             ")");
        }
        in.word = words.back();
        words.pop_back();
      }
      for (const std::string& word : words) {
        const std::filesystem::path path = path_of_argument(word);
        std::error_code error;
        // A path that does not exist is also no directory, so it is kept as an archive and left
        // for `open_archives` to deal with.
        if (!std::filesystem::is_directory(path, error)) {
          in.paths.push_back(path);
          found_in_folder.push_back(false);
          continue;
        }
        const auto found = archives_in_folder(path);
        if (!found) {
          fail(found.error());
          return std::unexpected(row_.trouble);
        }
        in.paths.insert(in.paths.end(), found->begin(), found->end());
        // Growing the flags to the new path count marks just the added paths. After `a.dat` and a
        // folder of two archives the flags are false, true, true; a folder that gives none adds
        // nothing.
        found_in_folder.resize(in.paths.size(), true);
      }
      words.clear();
      break;
    }
    case Takes::OneId: {
      // The last word is the id; one before it, the archive.
      if (words.empty() || words.size() > 2) return usage_error(row_.usage());
      std::error_code error;
      // A word that reads as an id is taken as one even if a file has that name.
      if (words.size() == 1 &&
          std::filesystem::is_regular_file(path_of_argument(words.back()), error) &&
          !parse_id(words.back())) {
        return usage_error("no file id given after the archive " +
                           printable(path_of_argument(words.back())) + " (" + row_.usage() + ")");
      }
      const auto id = parse_id(words.back());
      if (!id) {
        return usage_error("'" + escape_controls(words.back()) +
                           "' is not a file id (hexadecimal, up to 8 digits, optional 0x)");
      }
      in.id = *id;
      words.pop_back();
      if (!words.empty()) in.paths.push_back(path_of_argument(words.front()));
      words.clear();
      break;
    }
  }
  // What is left are ids and prefixes.
  for (const std::string& word : words) {
    // `resolve_selection` parses these words again and uses the results untested, so a bad one
    // must be stopped here.
    if (const auto pattern = brackwater_dat::IdPattern::parse(word); !pattern) {
      return usage_error(escape_controls(pattern.error()) + " (" + row_.usage() + ")");
    }
  }
  // A `Choice` row will not act on the whole archive by default: it needs at least one pattern,
  // type or list.
  if (row_.takes == Takes::Choice && words.empty() && types_.empty() && lists_.empty()) {
    std::error_code error;
    if (!in.paths.empty() && std::filesystem::is_regular_file(in.paths.front(), error)) {
      return usage_error("no file id given after the archive " + printable(in.paths.front()) +
                         " (" + row_.usage() + ")");
    }
    return usage_error(row_.usage());
  }
  if (takes_selection(row_.takes)) {
    auto selection = resolve_selection(words);
    if (!selection) {
      // A list that could not be read comes back with status 1, which is replaced by the row's own
      // `trouble`; a usage error keeps its status.
      return std::unexpected(selection.error() == kUsageError ? kUsageError : row_.trouble);
    }
    in.selection = std::move(*selection);
  }
  if (in.paths.empty()) {
    const auto found = default_archive();
    if (!found) {
      // A word taken as an id may have been meant as a file of that name.
      std::string hint;
      for (const std::string& word : words) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path_of_argument(word), error)) {
          hint = "; to name a file called " + escape_controls(word) + ", write ./" +
                 escape_controls(word);
          break;
        }
      }
      fail(found.error() + hint);
      return std::unexpected(row_.trouble);
    }
    in.paths.push_back(*found);
  }
  return in;
}

// Gathers the patterns of the words, then those of each list, in the order given. The words must
// already have passed `IdPattern::parse`.
std::expected<brackwater_dat::Selection, Status> Setup::resolve_selection(
    const std::vector<std::string>& words) const {
  brackwater_dat::Selection selection;
  for (const std::string& word : words) {
    selection.patterns.push_back(*brackwater_dat::IdPattern::parse(word));  // checked above
  }
  for (const std::string& name : types_) {
    const auto type = brackwater_dat::DatFileType::named(name);
    if (!type) {
      fail("unknown file type '" + escape_controls(name) +
           "'; valid types: " + brackwater_dat::DatFileType::names());
      return std::unexpected(kUsageError);
    }
    selection.types.push_back(*type);
  }
  for (const std::string& list : lists_) {
    const auto patterns = read_id_list(list);
    if (!patterns) {
      fail(patterns.error().message);
      return std::unexpected(patterns.error().status);
    }
    selection.patterns.insert(selection.patterns.end(), patterns->begin(), patterns->end());
    // Set even when the list held no patterns, so that an empty list can be told from no list at
    // all.
    selection.by_id = true;
  }
  return selection;
}

void Setup::add_salvage(CLI::App& app) {
  // Other rows have no flag to read: `resolve` takes their setting from the row.
  if (row_.salvage != Salvage::Damaged) return;
  app.add_flag("--salvage", salvage_,
               "open what of a damaged archive can be read (a download cut short): the directory "
               "nodes that cannot be read are left out, with a warning");
}

void Setup::add_jobs(CLI::App& app) {
  // Without the option `jobs_` is not set here, and `resolve` picks the count.
  if (!row_.jobs) return;
  unsigned& jobs = jobs_;
  app.add_option_function<std::string>(
         "-j,--jobs",
         [&jobs](const std::string& text) {
           // Any count is taken; one too large to hold is as large as can be held.
           std::uint64_t asked = 0;
           const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), asked);
           // `from_chars` leaves `asked` unchanged when the number is too large, so without this a
           // huge count would end up as 0, which means "not given".
           if (error == std::errc::result_out_of_range) asked = ~std::uint64_t{0};
           const unsigned most = max_useful_jobs();
           // The smaller of the two always fits in `unsigned`, as `most` is one. With 8 hardware
           // threads `most` is 32, so `-j 100` runs on 32 and says so; the notice does not stop
           // the run.
           jobs = static_cast<unsigned>(std::min<std::uint64_t>(asked, most));
           if (asked > most) {
             fail("-j " + text + ": using " + std::to_string(most) +
                  " threads (more do not help: 4 per hardware thread at most)");
           }
         },
         "threads to use (default: one per hardware thread, at most one for each 8 MiB and each 16,384 entries of the archive)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // CLI11 runs this check before the function above, which can therefore count on plain
            // digits. Signs, spaces and suffixes are refused, so "+4" and "4x" fail while "007"
            // passes as 7.
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
              return c >= '0' && c <= '9';
            });
            // "0" and "000" are refused too, which keeps 0 free to mean that no count was given.
            if (!digits || text.find_first_not_of('0') == std::string::npos) {
              return "must be a whole number of at least 1";
            }
            return {};
          },
          "N>=1"));
}

unsigned max_useful_jobs() {
  return 4 * brackwater_dat::hardware_jobs();
}


}  // namespace brackwater_tool
