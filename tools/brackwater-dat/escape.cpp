/*
 * Walks UTF-8 text byte by byte, escaping control characters and copying the other bytes
 * unchanged.
 */
#include "escape.hpp"

#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) control = next, ++i;
    }
    if (control == 0x100) {
      out += text[i];
    } else {
      out += "\\u" + brackwater_dat::utils::hex(control, 4);
    }
  }
  return out;
}

}  // namespace brackwater_tool
