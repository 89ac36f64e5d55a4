#pragma once
/// Whether text is UTF-8.

#include <string_view>

namespace brackwater_dat::utils {

/// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
/// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace brackwater_dat::utils
