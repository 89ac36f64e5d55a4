#include "directory_summary.hpp"

namespace brackwater_tool {

std::string directory_summary(const brackwater_dat::DatDatabase& database,
                              const brackwater_dat::DirectoryReport& directory) {
  const auto nodes = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " directory node" : " directory nodes");
  };
  // The salvaging open's nodes come first in the damage, one text a node.
  const std::size_t lost = std::min(database.lost_nodes().size(), directory.damage.size());
  const std::size_t damaged = directory.damage.size() - lost;
  std::string out;
  if (lost != 0) out += ", " + nodes(lost) + " left out";
  if (damaged != 0) out += ", " + nodes(damaged) + " damaged";
  return out;
}

}  // namespace brackwater_tool
