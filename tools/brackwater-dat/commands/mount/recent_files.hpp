#pragma once
// The bytes of the files read last through the mount, kept while the kernel
// fetches them a piece at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace brackwater_tool {

/// The mount opens no file: the kernel asks for each piece of a file (up to
/// 128 KiB) on its own, and each piece would otherwise read and expand the
/// whole file again. Holds the most recently kept files, by key, up to a
/// budget of bytes; safe to share between FUSE's worker threads.
class RecentFiles {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

  explicit RecentFiles(std::size_t budget) : budget_(budget) {}

  /// The bytes kept under `key`, or null.
  Bytes find(std::uint64_t key);
  /// Keeps `bytes` under `key`, dropping the least recently used files beyond
  /// the budget; a file larger than the whole budget is kept alone, so that
  /// no file is too large to be read once while its pieces are asked for.
  void keep(std::uint64_t key, Bytes bytes);

 private:
  std::mutex mutex_;
  std::list<std::pair<std::uint64_t, Bytes>> files_;  // most recently used first
  std::size_t held_ = 0;
  std::size_t budget_;
};

}  // namespace brackwater_tool
