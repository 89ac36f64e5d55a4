#pragma once
// Text from an archive made safe to show.

#include <string>
#include <string_view>

namespace brackwater_tool {

/// `text` with control characters (C0, DEL and C1) written as \u0081, so that
/// a name from an archive cannot move the cursor or change the terminal.
std::string escape_controls(std::string_view text);

}  // namespace brackwater_tool
