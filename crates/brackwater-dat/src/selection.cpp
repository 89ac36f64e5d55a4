/*
 * Turns the words that name entries into id patterns, and the patterns into entries of a database.
 * IdPattern::parse reads one word; IdListReader cuts text arriving in pieces into lines and hands
 * it each line's first word. select_entries looks the patterns up in the directory and notes those
 * that match nothing, which describe_unmatched puts into one sentence. The list reader keeps state
 * between calls: feed may be called repeatedly, and finish comes last, since it takes the final
 * line and moves the patterns out.
 */
#include "brackwater_dat/selection.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "brackwater_dat/utils.hpp"

namespace brackwater_dat {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026 in UTF-8

// Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, falsely) about
// "literal" + std::string.
std::string not_a_pattern(std::string_view text) {
  std::string message = "'";
  message.append(text);
  message.append(
      "' is not a file id or id prefix (hexadecimal, up to 8 digits, optional 0x; a prefix ends "
      "in *)");
  return message;
}

}  // namespace

std::expected<IdPattern, std::string> IdPattern::parse(std::string_view text) {
  std::string_view digits = text;
  bool prefix = false;
  if (digits.ends_with('*')) {
    digits.remove_suffix(1);
    prefix = true;
  } else if (digits.ends_with(kEllipsis)) {
    digits.remove_suffix(kEllipsis.size());
    prefix = true;
  }
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  // A prefix must leave at least one digit free, so 8 digits and a * are refused. Having no digits
  // is an error for an id but not for a prefix: * alone covers every id.
  const std::size_t most = prefix ? 7 : 8;
  if ((digits.empty() && !prefix) || digits.size() > most) {
    return std::unexpected(not_a_pattern(text));
  }
  std::uint32_t value = 0;
  if (!digits.empty()) {
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops at the first character that is not a digit without reporting an error, so
    // 12g4 is caught only by comparing the end. At most 8 digits cannot overflow 32 bits.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
      return std::unexpected(not_a_pattern(text));
    }
  }
  IdPattern pattern;
  pattern.text_ = std::string(text);
  if (prefix) {
    // Each missing digit frees four bits: 0600* leaves 16, giving mask 0xFFFF0000 and value
    // 0x06000000. With no digits all 32 are free, and shifting a 32-bit value by 32 is undefined,
    // hence the separate case.
    const unsigned free_bits = 4 * static_cast<unsigned>(8 - digits.size());
    pattern.mask_ = free_bits == 32 ? 0 : ~((std::uint32_t{1} << free_bits) - 1);
    pattern.value_ = free_bits == 32 ? 0 : value << free_bits;
  } else {
    pattern.value_ = value;
  }
  return pattern;
}

IdPattern IdPattern::exactly(std::uint32_t id) {
  IdPattern pattern;
  pattern.value_ = id;
  pattern.text_ = utils::hex8(id);
  return pattern;
}

std::expected<void, std::string> IdListReader::take_line(std::string_view line) {
  // Counted before anything is skipped, so blank and comment lines keep the numbers in messages
  // right.
  ++line_number_;
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return {};
  line = line.substr(first);
  line = line.substr(0, line.find_first_of(" \t\r"));  // the first word
  auto pattern = IdPattern::parse(line);
  if (!pattern) {
    return std::unexpected("line " + std::to_string(line_number_) + ": " + pattern.error());
  }
  // The key is the range, not the spelling: 0x06000001 and 06000001 are one, and the second is
  // dropped without an error. Testing this before the limit lets a full list still accept repeats.
  if (!held_.insert(std::uint64_t{pattern->first()} << 32 | pattern->last()).second) return {};
  if (patterns_.size() == kMostPatterns) {
    return std::unexpected("line " + std::to_string(line_number_) + ": more than " +
                           std::to_string(kMostPatterns) + " distinct ids and prefixes");
  }
  patterns_.push_back(std::move(*pattern));
  return {};
}

std::expected<void, std::string> IdListReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    // Tested before appending, so partial_ never outgrows kLongestLine. take_line has not counted
    // this line yet, hence the + 1.
    if (partial_.size() + part.size() > kLongestLine) {
      return std::unexpected("line " + std::to_string(line_number_ + 1) + ": longer than " +
                             std::to_string(kLongestLine) + " bytes");
    }
    if (end == std::string_view::npos) {
      partial_ += part;
      return {};
    }
    piece.remove_prefix(end + 1);
    // A line that lies whole within the piece is taken without a copy; only one split across
    // pieces is joined in partial_.
    if (partial_.empty()) {
      if (auto ok = take_line(part); !ok) return ok;
    } else {
      partial_ += part;
      auto ok = take_line(partial_);
      // Cleared only after take_line, which reads through a view of partial_.
      partial_.clear();
      if (!ok) return ok;
    }
  }
  return {};
}

std::expected<std::vector<IdPattern>, std::string> IdListReader::finish() {
  // The last line may lack its newline, in which case feed has left it here.
  if (!partial_.empty()) {
    if (auto ok = take_line(partial_); !ok) return std::unexpected(std::move(ok.error()));
    partial_.clear();
  }
  return std::move(patterns_);
}

std::expected<std::vector<IdPattern>, std::string> parse_id_list(std::string_view text) {
  IdListReader reader;
  if (auto ok = reader.feed(text); !ok) return std::unexpected(std::move(ok.error()));
  return reader.finish();
}

std::vector<std::uint32_t> Selected::ids() const {
  std::vector<std::uint32_t> out;
  out.reserve(entries.size());
  for (const DatFileEntry& entry : entries) out.push_back(entry.id);
  return out;
}

Selected select_entries(const DatDatabase& database, const Selection& selection) {
  const DatKind kind = dat_kind_of(database.header());
  const auto wanted_type = [&](std::uint32_t id) {
    if (selection.types.empty()) return true;
    const DatFileType type = DatFileType::from_id_in_dat(id, kind);
    return std::find(selection.types.begin(), selection.types.end(), type) != selection.types.end();
  };
  Selected selected;
  const Directory& directory = database.directory();
  if (!selection.narrows_ids()) {
    if (selection.types.empty()) selected.entries.reserve(directory.size());
    for (const DatFileEntry& entry : directory) {
      if (wanted_type(entry.id)) selected.entries.push_back(entry);
    }
    return selected;
  }
  // Each pattern's range of the sorted directory, then the chosen entries
  // sorted and each kept once.
  // A range walked once however often it is named: distinct ranges of one
  // length never overlap, so the walk costs at most nine passes of the
  // directory (exact ids and prefixes of 0 to 7 digits).
  std::vector<const DatFileEntry*> chosen;
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> walked;
  for (const IdPattern& pattern : selection.patterns) {
    // The mapped flag tells whether the range matched. A repeated range is not walked again, but
    // if it matched nothing its own text is still listed.
    const auto [known, first_time] = walked.try_emplace({pattern.first(), pattern.last()}, false);
    if (!first_time) {
      if (!known->second) selected.unmatched.push_back(pattern.text());
      continue;
    }
    const auto from =
        std::lower_bound(directory.begin(), directory.end(), pattern.first(),
                         [](const DatFileEntry& entry, std::uint32_t id) { return entry.id < id; });
    // Entries of an unwanted type do not count: a pattern that meets only those is reported as
    // unmatched.
    bool matched = false;
    for (auto it = from; it != directory.end() && it->id <= pattern.last(); ++it) {
      if (!wanted_type(it->id)) continue;
      chosen.push_back(&*it);
      matched = true;
    }
    known->second = matched;
    if (!matched) selected.unmatched.push_back(pattern.text());
  }
  std::sort(chosen.begin(), chosen.end());  // the directory's order is id order
  // Overlapping patterns such as 06* and 0600* choose the same entry twice; unique drops only
  // neighbours, so it needs the sort first.
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  selected.entries.reserve(chosen.size());
  for (const DatFileEntry* entry : chosen) selected.entries.push_back(*entry);
  return selected;
}

std::string describe_unmatched(const std::vector<std::string>& unmatched,
                               const std::vector<DatFileType>& types) {
  constexpr std::size_t kNamed = 10;
  std::string line = "no ";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) line += i + 1 == types.size() ? " or " : ", ";
    line += std::string(types[i].name());
  }
  line += types.empty() ? "entry matches " : " entry matches ";
  // Long lists are cut: 12 patterns give the first ten, then "... and 2 more". Up to ten are all
  // named, as in "a, b or c".
  if (unmatched.size() > kNamed) {
    for (std::size_t i = 0; i < kNamed; ++i) line += unmatched[i] + ", ";
    return line + "... and " + std::to_string(unmatched.size() - kNamed) + " more";
  }
  for (std::size_t i = 0; i < unmatched.size(); ++i) {
    if (i > 0) line += i + 1 == unmatched.size() ? " or " : ", ";
    line += unmatched[i];
  }
  return line;
}

}  // namespace brackwater_dat
