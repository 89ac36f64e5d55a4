#pragma once
// What a command prints, said once. A command puts what it found into one
// document; `--json` writes that document as it is, and the text form is
// rendered from the document alone (never from the library's values), so
// that the two cannot drift: a field the text shows is a field of the JSON.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brackwater_dat/fan_out.hpp"
#include "output.hpp"

namespace brackwater_tool {

using Document = nlohmann::ordered_json;

/// How a document reads as text: lines written from the document alone.
using TextForm = std::function<void(const Document& document, Output& out)>;

/// Writes `document`: as JSON (indented by two, invalid UTF-8 replaced) when
/// `json`, else in its text form.
void print(Output& out, const Document& document, bool json, const TextForm& text);

/// A JSON document whose first field is one long list, printed while it is
/// made, so that a listing of a million entries is never held whole: `item`
/// for each element of the list, in order, then `finish` with the document's
/// other fields. It is the very text `print` gives for the whole document.
class ListPrinter {
 public:
  ListPrinter(Output& out, std::string key);
  void item(const Document& item);
  void finish(const Document& rest);

 private:
  Output& out_;
  std::string key_;
  std::string pending_;  // the last item's JSON, written once it is known whether another follows
  bool any_ = false;
};

/// A column of a text table: its heading, its width (0: as wide as its text)
/// and side, the spaces before it, and its cell, made from one row of the
/// command's own typed result.
template <class Row>
struct Column {
  std::string_view heading;
  int width = 0;
  bool left = true;
  std::string_view before = "  ";  ///< nothing before the first column
  std::function<std::string(const Row& row)> cell;
};

/// Adds one cell to a table line: `text` after `before` (unless first),
/// padded to `width` on the side away from `left` (the last column is not
/// padded on the right: no trailing spaces).
void add_cell(std::string& line, std::string_view text, int width, bool left,
              std::string_view before, bool first, bool last);

/// One line of a text table, added to `line`: the cells of `row`, or (with no
/// row) the headings.
template <class Row>
void add_table_line(std::string& line, const std::vector<Column<Row>>& columns,
                    const Row* row = nullptr) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column<Row>& column = columns[i];
    const std::string text = row != nullptr ? column.cell(*row) : std::string(column.heading);
    add_cell(line, text, column.width, column.left, column.before, i == 0, i + 1 == columns.size());
  }
}

/// One line of a text table: the cells of `row`, or (with no row) the
/// headings.
template <class Row>
std::string table_line(const std::vector<Column<Row>>& columns, const Row* row = nullptr) {
  std::string line;
  add_table_line(line, columns, row);
  return line;
}

/// The table's lines for `row_at(0)` to `row_at(count - 1)`, written to
/// `out` in that order. They are made on up to `jobs` threads at once (the
/// cells must be safe to make on any thread), a batch of some thousand rows
/// a thread at a time, so that a listing of a million rows is never held
/// whole.
template <class Row, class RowAt>
void print_table_lines(Output& out, const std::vector<Column<Row>>& columns, std::size_t count,
                       const RowAt& row_at, unsigned jobs) {
  constexpr std::size_t kRowsAThread = 8192;  // fewer are made faster than a thread starts
  const std::size_t threads = std::clamp<std::size_t>(
      (count + kRowsAThread - 1) / kRowsAThread, 1, std::max(jobs, 1u));
  std::vector<std::string> texts(threads);
  for (std::size_t start = 0; start < count; start += threads * kRowsAThread) {
    const std::size_t rows = std::min(count - start, threads * kRowsAThread);
    brackwater_dat::fan_out(threads, [&](std::size_t t, const brackwater_dat::StopToken&) {
      // Made in a string of the thread's own, handed over once: strings
      // side by side in `texts` share cache lines, which threads appending
      // to each would take from each other at every cell.
      std::string text = std::move(texts[t]);
      text.clear();
      // Room for the lines at once: a string doubling past the C library's
      // threshold for a mapping of its own would map, copy and unmap on
      // every thread, and each unmapping stops the others.
      text.reserve(rows / threads * 128);
      for (std::size_t k = start + rows * t / threads; k < start + rows * (t + 1) / threads; ++k) {
        const Row row = row_at(k);
        add_table_line(text, columns, &row);
        text += '\n';
      }
      texts[t] = std::move(text);
    });
    for (const std::string& text : texts) out.text(text);
  }
}

/// A JSON value as a text cell: a string's text with control characters
/// escaped, a number's digits, "?" for null.
std::string cell_text(const Document& value);

}  // namespace brackwater_tool
