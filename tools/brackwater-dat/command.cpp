#include "command.hpp"

#include <algorithm>
#include <charconv>

#include "brackwater_dat_parallel/for_each_index.hpp"

#include "opening.hpp"

namespace brackwater_tool {

// Operands are counted after parsing, so that too many get the usage line.
constexpr int kAnyCount = 1 << 16;

void Operands::add_to(CLI::App& app) {
  if (takes_id_) {
    app.add_option("ID", words_, "the file id, after an optional ARCHIVE")->expected(0, kAnyCount);
  } else {
    app.add_option("ARCHIVE", words_, "archive file")->expected(0, kAnyCount);
  }
}

std::expected<Operands::Resolved, Status> Operands::resolve(
    std::vector<std::string> after_dashes) const {
  std::vector<std::string> words = words_;
  words.insert(words.end(), after_dashes.begin(), after_dashes.end());
  const std::size_t most = takes_id_ ? 2 : 1;
  if (words.size() > most || (takes_id_ && words.empty())) {
    fail("usage: brackwater-dat " + command_ +
         (takes_id_ ? " [OPTIONS] [ARCHIVE] ID" : " [OPTIONS] [ARCHIVE]"));
    return std::unexpected(kUsageError);
  }
  Resolved resolved;
  if (takes_id_) {
    const auto id = parse_id(words.back());
    std::error_code error;
    if (!id && words.size() == 1 &&
        std::filesystem::is_regular_file(path_of_argument(words.back()), error)) {
      fail("no file id given after the archive " + printable(path_of_argument(words.back())) +
           " (usage: brackwater-dat " + command_ + " [OPTIONS] [ARCHIVE] ID)");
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
  if (!words.empty()) {
    resolved.archive = path_of_argument(words.front());
    return resolved;
  }
  const auto found = default_archive();
  if (!found) return std::unexpected(fail(found.error()));
  resolved.archive = *found;
  return resolved;
}

void TypeOption::add_to(CLI::App& app) {
  app.add_option("-t,--type", name_, "only entries of this type (e.g. did-mapper, Prefix06)");
}

std::expected<std::optional<brackwater_dat::DatFileType>, Status> TypeOption::resolve() const {
  if (!name_) return std::nullopt;
  const auto type = brackwater_dat::DatFileType::named(*name_);
  if (!type) {
    fail("unknown file type '" + escape_controls(*name_) +
         "'; valid types: " + brackwater_dat::DatFileType::names());
    return std::unexpected(kUsageError);
  }
  return type;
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
  return 4 * brackwater_dat_parallel::hardware_jobs();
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
