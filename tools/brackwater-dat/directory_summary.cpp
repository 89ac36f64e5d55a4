/*
 * Builds a suffix that starts with its own comma, so that it can be appended to a finished line.
 */
#include "directory_summary.hpp"

namespace brackwater_tool {

std::string directory_summary(const brackwater_dat::DirectoryReport& directory) {
  const auto nodes = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " directory node" : " directory nodes");
  };
  // The damage list includes the nodes left out: 3 listed with 1 left out gives 2 damaged.
  const std::size_t damaged = directory.damage.size() - directory.left_out;
  std::string out;
  if (directory.left_out != 0) out += ", " + nodes(directory.left_out) + " left out";
  if (damaged != 0) out += ", " + nodes(damaged) + " damaged";
  return out;
}

}  // namespace brackwater_tool
