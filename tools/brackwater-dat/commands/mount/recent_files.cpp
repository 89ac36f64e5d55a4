/*
 * Remembers file contents by key in a list ordered by last use: find moves a hit to the front,
 * while keep adds there and drops from the back, both under one mutex.
 */
#include "recent_files.hpp"

#include <algorithm>

namespace brackwater_tool {

RecentFiles::Bytes RecentFiles::find(std::uint64_t key) {
  const std::lock_guard lock(mutex_);
  const auto at = std::find_if(files_.begin(), files_.end(),
                               [key](const auto& file) { return file.first == key; });
  if (at == files_.end()) return nullptr;
  // Splice relinks the node without copying it, so at stays valid for the return.
  files_.splice(files_.begin(), files_, at);
  return at->second;
}

void RecentFiles::keep(std::uint64_t key, Bytes bytes) {
  const std::lock_guard lock(mutex_);
  if (std::any_of(files_.begin(), files_.end(),
                  [key](const auto& file) { return file.first == key; })) {
    return;  // another thread kept it first
  }
  held_ += bytes->size();
  files_.emplace_front(key, std::move(bytes));
  while (held_ > budget_ && files_.size() > 1) {
    held_ -= files_.back().second->size();
    files_.pop_back();
  }
}

}  // namespace brackwater_tool
