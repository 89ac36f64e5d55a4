#include <algorithm>

#include "brackwater_dat/database.hpp"
#include "directory_builder.hpp"

namespace brackwater_dat {

Directory::Directory(std::span<const DatFileEntry> entries) {
  detail::DirectoryBuilder builder;
  builder.start_run(0);
  for (const DatFileEntry& entry : entries) builder.append(entry);
  *this = std::move(builder).finish();
}

const DatFileEntry* Directory::find(std::uint32_t id) const {
  const auto at = std::lower_bound(
      begin(), end(), id,
      [](const DatFileEntry& entry, std::uint32_t wanted) { return entry.id < wanted; });
  return at != end() && at->id == id ? at : nullptr;
}

}  // namespace brackwater_dat
