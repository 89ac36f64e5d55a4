#include "printer.hpp"

namespace brackwater_tool {

void print(Output& out, const Document& document, bool json, const TextForm& text) {
  if (json) {
    out.line(document.dump(2, ' ', false, Document::error_handler_t::replace));
  } else {
    text(document, out);
  }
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
