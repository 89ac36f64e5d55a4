#pragma once
// What a command prints, said once. A command puts what it found into one
// document; `--json` writes that document as it is, and the text form is
// rendered from the document alone (never from the library's values), so
// that the two cannot drift: a field the text shows is a field of the JSON.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "output.hpp"

namespace brackwater_tool {

using Document = nlohmann::ordered_json;

/// How a document reads as text: lines written from the document alone.
using TextForm = std::function<void(const Document& document, Output& out)>;

/// Writes `document`: as JSON (indented by two, invalid UTF-8 replaced) when
/// `json`, else in its text form.
void print(Output& out, const Document& document, bool json, const TextForm& text);

/// A document whose first field is one long list, printed while it is made,
/// so that a listing of a million entries is never held whole: `item` for
/// each element of the list, in order, then `finish` with the document's
/// other fields. As JSON it is the very text `print` gives for the whole
/// document; as text, `row` writes each item's lines as it comes and `tail`
/// the rest.
class ListPrinter {
 public:
  using RowForm = std::function<void(const Document& item, Output& out)>;
  ListPrinter(Output& out, bool json, std::string key, RowForm row);
  void item(const Document& item);
  void finish(const Document& rest, const TextForm& tail);

 private:
  Output& out_;
  bool json_;
  std::string key_;
  RowForm row_;
  std::string pending_;  // the last item's JSON, written once it is known whether another follows
  bool any_ = false;
};

/// A column of a text table: its heading, its width (0: as wide as its text)
/// and side, the spaces before it, and its cell, read from one item of the
/// document's list.
struct Column {
  std::string_view heading;
  int width = 0;
  bool left = true;
  std::string_view before = "  ";  ///< nothing before the first column
  std::function<std::string(const Document& item)> cell;
};

/// One line of a text table: the cells of `item`, or (with no item) the
/// headings.
std::string table_line(const std::vector<Column>& columns, const Document* item = nullptr);

/// A JSON value as a text cell: a string's text with control characters
/// escaped, a number's digits, "?" for null.
std::string cell_text(const Document& value);

}  // namespace brackwater_tool
