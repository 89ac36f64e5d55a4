/*
 * Parses a whole word as a 32-bit hexadecimal id, or gives nullopt.
 */
#include "file_ids.hpp"

#include <charconv>

namespace brackwater_tool {

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Counted after the prefix: eight digits fill 32 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // Stopping early is a refusal too, so "12xy" is not 0x12.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace brackwater_tool
