#pragma once
// A file read through a window of it kept in memory, for one thread that
// reads files in about the order they lie.

#include <cstdint>
#include <vector>

#include "positional_file.hpp"

namespace brackwater_dat::detail {

/// Serves each read that falls inside the window from memory and sends every
/// other read straight to `file`; reads never move the window. `start_file`
/// moves it to the first block of the next file read, where that lies outside
/// it. The window's length adapts: it doubles (up to `kMost`) while windows
/// are mostly used before they move, or while reads land just past them (the
/// chains of files in one stretch of the file jump about inside it, as in an
/// archive patched many times), and halves (down to `kLeast`) while neither,
/// so that files read out of order cost little more than reading them
/// straight. Not for sharing between threads.
class WindowFile final : public PositionalFile {
 public:
  static constexpr std::size_t kMost = std::size_t{2} << 20;
  static constexpr std::size_t kLeast = std::size_t{4} << 10;
  static constexpr std::size_t kFirst = std::size_t{64} << 10;

  explicit WindowFile(FileIo& file) : file_(file) {}

  /// Called before the reads of a file whose chain starts at `offset`.
  void start_file(std::uint64_t offset);

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override;
  std::expected<std::uint64_t, int> length() override { return file_.length(); }

 private:
  FileIo& file_;
  std::vector<std::uint8_t> window_;
  std::size_t length_ = kFirst;  // of the next window
  std::uint64_t start_ = 0;     // the file position of window_[0]
  std::size_t filled_ = 0;      // bytes of window_ that hold the file
  std::size_t served_ = 0;      // bytes served out of this window
  std::size_t near_misses_ = 0;  // reads that a window of kMost from start_ would have served
};

}  // namespace brackwater_dat::detail
