#include "printer.hpp"

namespace brackwater_tool {

void print(Output& out, const Document& document, bool json, const TextForm& text) {
  if (json) {
    out.line(document.dump(2, ' ', false, Document::error_handler_t::replace));
  } else {
    text(document, out);
  }
}

namespace {

std::string json_text(const Document& value) {
  return value.dump(2, ' ', false, Document::error_handler_t::replace);
}

// `text` with `indent` spaces before each of its lines.
std::string indented(const std::string& text, std::size_t indent) {
  std::string out(indent, ' ');
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

}  // namespace

ListPrinter::ListPrinter(Output& out, bool json, std::string key, RowForm row)
    : out_(out), json_(json), key_(std::move(key)), row_(std::move(row)) {}

void ListPrinter::item(const Document& item) {
  if (!json_) return row_(item, out_);
  if (!any_) {
    out_.line("{");
    out_.line("  " + Document(key_).dump() + ": [");
    any_ = true;
  } else {
    out_.line(pending_ + ",");
  }
  pending_ = indented(json_text(item), 4);
}

void ListPrinter::finish(const Document& rest, const TextForm& tail) {
  if (!json_) return tail(rest, out_);
  if (any_) {
    out_.line(pending_);
    out_.text("  ]");
  } else {
    out_.line("{");
    out_.text("  " + Document(key_).dump() + ": []");
  }
  for (const auto& [key, value] : rest.items()) {
    out_.line(",");
    std::string field = "  " + Document(key).dump() + ": ";
    field += indented(json_text(value), 2).substr(2);
    out_.text(field);
  }
  out_.line("");
  out_.line("}");
}

std::string cell_text(const Document& value) {
  if (value.is_null()) return "?";
  if (value.is_string()) return escape_controls(value.get<std::string>());
  return value.dump();
}

std::string table_line(const std::vector<Column>& columns, const Document* item) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    const std::string text = item != nullptr ? column.cell(*item) : std::string(column.heading);
    if (i != 0) line += column.before;
    const std::size_t width = static_cast<std::size_t>(column.width);
    const std::size_t pad = text.size() < width ? width - text.size() : 0;
    // The last column is not padded on the right: no trailing spaces.
    if (!column.left) line.append(pad, ' ');
    line += text;
    if (column.left && i + 1 != columns.size()) line.append(pad, ' ');
  }
  return line;
}

}  // namespace brackwater_tool
