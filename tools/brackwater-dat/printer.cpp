/*
 * Turns documents into output, either whole or one list element at a time. The streaming printer
 * holds back the latest element until it knows whether a comma must follow, so the bytes equal
 * those of a whole dump indented by two. The remaining helpers build text tables by appending
 * padded cells to a line.
 */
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

ListPrinter::ListPrinter(Output& out, std::string key) : out_(out), key_(std::move(key)) {}

void ListPrinter::item(const Document& item) {
  if (!any_) {
    out_.line("{");
    out_.line("  " + Document(key_).dump() + ": [");
    any_ = true;
  } else {
    out_.line(pending_ + ",");
  }
  pending_ = indented(json_text(item), 4);
}

void ListPrinter::finish(const Document& rest) {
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
    // The field's name already stands at the start of the line, so the two spaces before the
    // value's first line are dropped; its later lines keep them.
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

void add_cell(std::string& line, std::string_view text, int width, bool left,
              std::string_view before, bool first, bool last) {
  if (!first) line += before;
  const std::size_t wide = static_cast<std::size_t>(width);
  // Compared before subtracting because the sizes are unsigned: a text of 7 in a width of 5 gives
  // a pad of 0, not a huge wrapped count.
  const std::size_t pad = text.size() < wide ? wide - text.size() : 0;
  if (!left) line.append(pad, ' ');
  line += text;
  if (left && !last) line.append(pad, ' ');
}

}  // namespace brackwater_tool
