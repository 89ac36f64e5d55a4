#pragma once
// The archive browser's page, compiled into the tool (tools/brackwater-dat/web/).

#include <span>
#include <string_view>

namespace brackwater_tool {

struct WebFile {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view bytes;
};

/// Every file of the page.
std::span<const WebFile> web_files();

}  // namespace brackwater_tool
