/*
 * Converts bytes in UTF-8, UTF-16 or windows-1252 to UTF-8 strings, and quotes text for display.
 * The decoders do not fail: malformed UTF-8 or UTF-16 becomes U+FFFD, and they share append_utf8
 * as their encoder. decode_whatwg picks a decoder by the byte order mark, while is_valid_utf8 and
 * path_text reuse the decoders for their own ends.
 */
#include "text.hpp"

#include "brackwater_dat/hex.hpp"

#include <array>

namespace brackwater_dat::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points of the bytes 0x80 to 0x9F in the WHATWG windows-1252 index. The
// five bytes the index leaves undefined map to the same C1 control characters.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// The caller must pass a Unicode scalar value, as surrogates and values above 0x10FFFF are not
// checked for. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the byte right
  // after them: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values
  // above 0x10FFFF.
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t byte = bytes[i];
    if (needed == 0) {
      ++i;
      if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        // A stray continuation byte, C0 or C1 (which could only start overlong forms), or F5 and
        // above.
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence so far is a maximal invalid subpart; the byte starts afresh.
      code_point = 0;
      // The index stays put, so the byte is read again as a possible start: E2 82 41 gives one
      // U+FFFD and then "A". With needed at 0 the next round consumes it, so the loop still ends.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      append_utf8(out, code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence yields one U+FFFD, however many of its bytes were seen.
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  // Stops before an odd last byte, which the check after the loop then reports.
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = big_endian ? (char32_t{bytes[i]} << 8) | bytes[i + 1]
                                     : (char32_t{bytes[i + 1]} << 8) | bytes[i];
    const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (is_trail) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The held lead had no partner. The current unit is not used up by that error and is handled
      // below on its own.
      append_utf8(out, kReplacement);
    }
    if (is_lead) {
      lead_surrogate = unit;
    } else if (is_trail) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lone trailing byte, a lead surrogate at the end, or both: one error.
  if (i < bytes.size() || lead_surrogate != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_windows_1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte < 0xA0) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      // From 0xA0 up the byte equals its code point, so E9 becomes U+00E9.
      append_utf8(out, byte);
    }
  }
  return out;
}

// The mark itself is left out of the result. Without one the bytes are taken as windows-1252, even
// if they happen to be valid UTF-8.
std::string decode_whatwg(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return decode_utf8(bytes.subspan(3));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return decode_utf16(bytes.subspan(2), /*big_endian=*/false);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return decode_utf16(bytes.subspan(2), /*big_endian=*/true);
  }
  return decode_windows_1252(bytes);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::string decoded = decode_utf8({data, bytes.size()});
  // Valid input decodes to itself, and the decoder's output is always valid, so equality holds
  // exactly for valid input. A genuine U+FFFD in the input passes too.
  return decoded == bytes;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Bytes from 0x80 up are copied as they are, which keeps UTF-8 sequences whole.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{" + utils::hex(byte) + "}";
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  const auto& native = path.native();
  // The size is in bytes, not characters: native characters are wider than one byte on Windows.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(native.data()),
                        native.size() * sizeof(native[0]));
#ifdef _WIN32
  return decode_utf16(bytes, /*big_endian=*/false);
#else
  // A POSIX path may hold any bytes but zero, so malformed ones show as U+FFFD and the text may
  // not lead back to the same path.
  return decode_utf8(bytes);
#endif
}

}  // namespace brackwater_dat::text
