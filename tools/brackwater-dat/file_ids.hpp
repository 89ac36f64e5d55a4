#pragma once
// File ids as a person writes them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brackwater_tool {

/// A file id written in hexadecimal, with or without "0x".
std::optional<std::uint32_t> parse_id(std::string_view text);

}  // namespace brackwater_tool
