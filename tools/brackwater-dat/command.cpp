#include "command.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "brackwater_dat/for_each_index.hpp"

#include "opening.hpp"

namespace brackwater_tool {

// Operands are counted after parsing, so that too many get the usage line.
constexpr int kAnyCount = 1 << 16;

namespace {

// A list of ids: the file `name` names, or standard input for "-".
std::expected<std::string, std::string> read_whole(const std::string& name) {
  std::ostringstream text;
  if (name == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) return std::unexpected(std::string("cannot read standard input"));
    return std::move(text).str();
  }
  const std::filesystem::path path = path_of_argument(name);
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    return std::unexpected("cannot read the id list " + printable(path) + ": it is a directory");
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file || (!(text << file.rdbuf()) && file.bad())) {
    const int code = errno;
    return std::unexpected("cannot read the id list " + printable(path) +
                           (code != 0 ? ": " + std::string(std::strerror(code)) : std::string()));
  }
  return std::move(text).str();
}

}  // namespace

void Operands::add_to(CLI::App& app) {
  switch (takes_) {
    case Takes::Nothing:
      app.add_option("ARCHIVE", words_, "archive file")->expected(0, kAnyCount);
      break;
    case Takes::OneId:
      app.add_option("ID", words_, "the file id, after an optional ARCHIVE")
          ->expected(0, kAnyCount);
      break;
    case Takes::Selection:
      app.add_option("ID", words_,
                     "ids and id prefixes (25000001, 0x25000001, 25*), after an optional ARCHIVE")
          ->expected(0, kAnyCount);
      break;
  }
}

std::string Operands::usage() const {
  static constexpr std::string_view kShapes[] = {"[ARCHIVE]", "[ARCHIVE] ID",
                                                 "[ARCHIVE] [ID|PREFIX]..."};
  return "usage: brackwater-dat " + command_ + " [OPTIONS] " +
         std::string(kShapes[static_cast<std::size_t>(takes_)]);
}

std::expected<Operands::Resolved, Status> Operands::resolve(
    std::vector<std::string> after_dashes) const {
  std::vector<std::string> words = words_;
  words.insert(words.end(), after_dashes.begin(), after_dashes.end());
  Resolved resolved;
  if (takes_ == Takes::Selection) {
    // The archive comes first, and is the one word that is no id or prefix.
    if (!words.empty() && !brackwater_dat::IdPattern::parse(words.front())) {
      resolved.archive = path_of_argument(words.front());
      words.erase(words.begin());
    }
    for (const std::string& word : words) {
      if (!brackwater_dat::IdPattern::parse(word)) {
        fail(escape_controls(brackwater_dat::IdPattern::parse(word).error()) + " (" + usage() +
             ")");
        return std::unexpected(kUsageError);
      }
    }
    resolved.selection = std::move(words);
  } else {
    const std::size_t most = takes_ == Takes::OneId ? 2 : 1;
    if (words.size() > most || (takes_ == Takes::OneId && words.empty())) {
      fail(usage());
      return std::unexpected(kUsageError);
    }
    if (takes_ == Takes::OneId) {
      const auto id = parse_id(words.back());
      std::error_code error;
      if (!id && words.size() == 1 &&
          std::filesystem::is_regular_file(path_of_argument(words.back()), error)) {
        fail("no file id given after the archive " + printable(path_of_argument(words.back())) +
             " (" + usage() + ")");
        return std::unexpected(kUsageError);
      }
      if (!id) {
        fail("'" + escape_controls(words.back()) +
             "' is not a file id (hexadecimal, up to 8 digits, optional 0x)");
        return std::unexpected(kUsageError);
      }
      resolved.id = *id;
      words.pop_back();
    }
    if (!words.empty()) resolved.archive = path_of_argument(words.front());
  }
  if (!resolved.archive.empty()) return resolved;
  const auto found = default_archive();
  if (!found) return std::unexpected(fail(found.error()));
  resolved.archive = *found;
  return resolved;
}

void SelectionOptions::add_to(CLI::App& app) {
  app.add_option("-t,--type", types_,
                 "only entries of this type (e.g. did-mapper, Prefix06; repeatable)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_option("-T,--ids-from", lists_,
                 "also the ids and prefixes in FILE, one a line (- for standard input)")
      ->type_name("FILE")
      ->allow_extra_args(false);
}

std::expected<brackwater_dat::Selection, Status> SelectionOptions::resolve(
    const std::vector<std::string>& words) const {
  brackwater_dat::Selection selection;
  for (const std::string& word : words) {
    selection.patterns.push_back(*brackwater_dat::IdPattern::parse(word));  // checked by Operands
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
    const auto text = read_whole(list);
    if (!text) return std::unexpected(fail(escape_controls(text.error())));
    const auto patterns = brackwater_dat::parse_id_list(*text);
    if (!patterns) {
      fail((list == "-" ? std::string("standard input") : printable(path_of_argument(list))) +
           ": " + escape_controls(patterns.error()));
      return std::unexpected(kUsageError);
    }
    selection.patterns.insert(selection.patterns.end(), patterns->begin(), patterns->end());
    selection.by_id = true;
  }
  return selection;
}

std::expected<brackwater_dat::Selected, Status> select_entries_or_fail(
    const brackwater_dat::DatDatabase& database, const brackwater_dat::Selection& selection,
    Status unmatched_status) {
  brackwater_dat::Selected selected = brackwater_dat::select_entries(database, selection);
  if (!selected.unmatched.empty()) {
    fail(escape_controls(brackwater_dat::describe_unmatched(selected.unmatched)));
    return std::unexpected(unmatched_status);
  }
  return selected;
}

void add_jobs_option(CLI::App& app, unsigned& jobs) {
  app.add_option_function<std::string>(
         "-j,--jobs",
         [&jobs](const std::string& text) {
           // Any count is taken; one too large to hold is as large as can be held.
           std::uint64_t asked = 0;
           const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), asked);
           if (error == std::errc::result_out_of_range) asked = ~std::uint64_t{0};
           const unsigned most = max_useful_jobs();
           jobs = static_cast<unsigned>(std::min<std::uint64_t>(asked, most));
           if (asked > most) {
             fail("-j " + text + ": using " + std::to_string(most) +
                  " threads (more do not help: 4 per hardware thread at most)");
           }
         },
         "threads to use (default: one per hardware thread)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
              return c >= '0' && c <= '9';
            });
            if (!digits || text.find_first_not_of('0') == std::string::npos) {
              return "must be a whole number of at least 1";
            }
            return {};
          },
          "N>=1"));
}

unsigned max_useful_jobs() {
  return 4 * brackwater_dat::parallel::hardware_jobs();
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace brackwater_tool
