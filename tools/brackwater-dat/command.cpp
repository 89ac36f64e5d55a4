#include "command.hpp"

#include <charconv>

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
  app.add_option("-j,--jobs", jobs, "threads to use (default: one per hardware thread)")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            unsigned value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
              return "must be at least 1";
            }
            return {};
          },
          "N>=1"));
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
