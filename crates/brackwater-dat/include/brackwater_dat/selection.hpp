#pragma once
/// Choosing entries the way a person names them: ids, id prefixes, lists of
/// ids one a line, and types. Every face (the tool's commands, Python) parses
/// and resolves a selection here, so that one word chooses the same entries
/// everywhere and a word that chooses nothing is reported the same way.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type.hpp"

namespace brackwater_dat {

/// One id or id prefix, in hexadecimal with an optional "0x":
/// - "25000001", "0x25000001", "1f": that one id (up to 8 digits);
/// - "25*", "25…" (U+2026), "0x25*": every id whose 8-digit form starts with
///   those digits (up to 7); "*" alone is every id.
class IdPattern {
 public:
  /// The pattern `text` writes, or why it is none: "'zz' is not a file id or
  /// id prefix (hexadecimal, up to 8 digits, optional 0x; a prefix ends in *)".
  static std::expected<IdPattern, std::string> parse(std::string_view text);
  /// The pattern of exactly `id`, written as its 8 digits.
  static IdPattern exactly(std::uint32_t id);

  bool matches(std::uint32_t id) const noexcept { return (id & mask_) == value_; }
  /// The smallest and the largest id it matches.
  std::uint32_t first() const noexcept { return value_; }
  std::uint32_t last() const noexcept { return value_ | ~mask_; }
  /// One id, not a prefix.
  bool is_exact() const noexcept { return mask_ == 0xFFFFFFFFu; }
  /// The pattern as it was written, for messages.
  const std::string& text() const noexcept { return text_; }

 private:
  std::uint32_t value_ = 0;
  std::uint32_t mask_ = 0xFFFFFFFFu;
  std::string text_;
};

/// A list of patterns read a piece at a time, as `tar -T` reads names: the
/// first word of each line is a pattern, so a listing (`ls`) can be piped
/// in; blank lines and lines that begin with '#' are skipped (a final line
/// needs no newline, and "\r\n" ends a line too). The list fails at its
/// first line that is no pattern, naming its number ("line 3: 'zz' is not a
/// file id or id prefix (...)"), or that runs past `kLongestLine` bytes, so a
/// list that never ends (`-T /dev/zero`) fails at once, holding little. A
/// pattern given again is held once (its first writing), and a list holds at
/// most `kMostPatterns` distinct ones (about 150 MB): a list of more fails at
/// the line past them. A list repeated for ever (`yes | ... -T -`) is read for
/// as long as it lasts, holding one.
class IdListReader {
 public:
  static constexpr std::size_t kLongestLine = 4096;
  static constexpr std::size_t kMostPatterns = std::size_t{1} << 21;

  /// The next piece of the list; a line may run on across pieces.
  std::expected<void, std::string> feed(std::string_view piece);
  /// The end of the list, and every pattern in it.
  std::expected<std::vector<IdPattern>, std::string> finish();

 private:
  std::expected<void, std::string> take_line(std::string_view line);

  std::string partial_;  // the line begun in an earlier piece
  std::size_t line_number_ = 0;
  std::vector<IdPattern> patterns_;
  std::unordered_set<std::uint64_t> held_;  // each pattern's first id and last, once
};

/// A whole list at once, read as `IdListReader` reads it.
std::expected<std::vector<IdPattern>, std::string> parse_id_list(std::string_view text);

/// What a command works on: the entries that match any of `patterns` and are
/// of any of `types` (any type when there are none). Without patterns every
/// id is taken, unless `by_id` says ids were asked for: then an empty list
/// (an empty `-T` file) chooses nothing, as `tar -T /dev/null` does.
struct Selection {
  std::vector<IdPattern> patterns;
  std::vector<DatFileType> types;
  bool by_id = false;

  /// Whether ids narrow the choice.
  bool narrows_ids() const noexcept { return by_id || !patterns.empty(); }
  /// Neither ids nor types: every entry.
  bool chooses_all() const noexcept { return !narrows_ids() && types.empty(); }
};

/// The entries a selection chooses, and the patterns that chose none.
struct Selected {
  /// In ascending id order, each once however many patterns match it.
  std::vector<DatFileEntry> entries;
  /// The patterns, as written and in the order given, that match no chosen
  /// entry (an id the directory lacks, or one of a type not asked for).
  std::vector<std::string> unmatched;

  /// The ids of `entries`, in the same order.
  std::vector<std::uint32_t> ids() const;
};

/// The directory's entries that `selection` chooses. Each pattern costs a
/// binary search and the entries in its range, so a list of many ids stays
/// cheap on a large archive.
Selected select_entries(const DatDatabase& database, const Selection& selection);

/// "no entry matches 25000099", "no entry matches 25* or 0A000009": the one
/// line every face gives when patterns choose nothing. Past ten patterns it
/// names the first ten and counts the rest ("... and 990 more").
/// With `types`, the types the choice was narrowed to: "no Prefix06 entry
/// matches 25*".
std::string describe_unmatched(const std::vector<std::string>& unmatched,
                               const std::vector<DatFileType>& types = {});

}  // namespace brackwater_dat
