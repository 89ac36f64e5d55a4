#pragma once
// A one-line progress bar on standard error, drawn only on a terminal and
// never wider than it. Workers on any thread count; one thread draws.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brackwater_tool {

class Progress {
 public:
  /// Draws on standard error only when it is a terminal, and not when `quiet`
  /// (a command's -q: the summary line alone).
  explicit Progress(std::size_t total, bool quiet = false);

  /// One more entry done, of `bytes` bytes. Safe from any thread.
  void step(std::uint64_t bytes);
  /// Draws once the work has run for a second, then every 100 ms. From the
  /// drawing thread only, as are the two below.
  void tick();
  /// Ends the bar's line, if one is showing, so that a message printed next
  /// starts on a line of its own.
  void interrupt();
  /// Draws the final state and ends the line, if a bar was showing.
  void finish();

  std::uint64_t bytes() const { return bytes_; }

 private:
  void draw();
  double seconds() const;

  std::size_t total_;
  bool on_terminal_;
  bool showing_ = false;
  std::atomic<std::size_t> done_ = 0;
  std::atomic<std::uint64_t> bytes_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace brackwater_tool
