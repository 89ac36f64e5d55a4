#pragma once
// UTF-16 (the Windows API's text) to UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace brackwater_dat::detail {

/// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string utf8_of(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace brackwater_dat::detail
