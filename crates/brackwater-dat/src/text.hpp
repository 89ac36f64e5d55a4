#pragma once
// Text helpers shared inside the library: the WHATWG decoders, UTF-8 checks and
// the quoting used by debug output.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace brackwater_dat::text {

/// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

/// WHATWG UTF-8 decode: one U+FFFD per maximal invalid subpart.
std::string decode_utf8(std::span<const std::uint8_t> bytes);
/// WHATWG UTF-16LE or UTF-16BE decode with U+FFFD replacement.
std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian);
/// WHATWG windows-1252 decode: every byte becomes exactly one character.
std::string decode_windows_1252(std::span<const std::uint8_t> bytes);
/// The WHATWG decode algorithm with BOM sniffing and windows-1252 as the fallback.
std::string decode_whatwg(std::span<const std::uint8_t> bytes);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// A path as UTF-8 text, with what does not decode (bytes that are not UTF-8;
/// on Windows, unpaired surrogates) replaced.
std::string path_text(const std::filesystem::path& path);

/// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace brackwater_dat::text
