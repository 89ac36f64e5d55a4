#pragma once
// What the last line of a command that reads the whole archive adds when the
// archive's directory is not sound: the nodes a salvaging open left out, and
// the nodes the checker finds damaged.

#include <string>

#include "brackwater_dat/directory_check.hpp"

namespace brackwater_tool {

/// ", 1 directory node left out", ", 2 directory nodes damaged", or both
/// (left out first); empty when the directory is sound.
std::string directory_summary(const brackwater_dat::DirectoryReport& directory);

}  // namespace brackwater_tool
