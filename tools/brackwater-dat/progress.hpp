#pragma once
// A one-line progress bar on standard error, drawn only on a terminal and
// never wider than it. Workers on any thread count; one thread draws.

#include <atomic>
#include <bit>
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

  std::uint64_t bytes() const;

 private:
  void draw();
  double seconds() const;
  std::size_t done() const;

  // The counts in shards on cache lines of their own, a thread's steps in
  // the shard its id picks: threads counting into one line would take it
  // from each other at every entry (a fifth of a 100,000-entry check's time
  // on three threads).
  struct alignas(64) Shard {
    std::atomic<std::size_t> done = 0;
    std::atomic<std::uint64_t> bytes = 0;
  };
  static constexpr std::size_t kShards = 64;  // a power of two
  static_assert(std::has_single_bit(kShards));

  std::size_t total_;
  bool on_terminal_;
  bool showing_ = false;
  Shard shards_[kShards];
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace brackwater_tool
