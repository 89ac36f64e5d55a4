#include "progress.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "console.hpp"
#include "output.hpp"

namespace brackwater_tool {

namespace {
double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}
}  // namespace

Progress::Progress(std::size_t total, bool quiet)
    : total_(total), on_terminal_(!quiet && is_terminal(kStandardError)) {}

double Progress::seconds() const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  return std::max(elapsed.count(), 1e-6);
}

void Progress::step(std::uint64_t bytes) {
  // The id's hash mixed, so that ids that differ only in high bits (the
  // addresses of threads' stacks) pick different shards.
  const std::uint64_t mixed =
      std::uint64_t{std::hash<std::thread::id>{}(std::this_thread::get_id())} *
      0x9E3779B97F4A7C15u;
  Shard& shard = shards_[mixed >> (64 - std::countr_zero(kShards))];  // the top bits
  shard.bytes.fetch_add(bytes, std::memory_order_relaxed);
  shard.done.fetch_add(1, std::memory_order_relaxed);
}

std::size_t Progress::done() const {
  std::size_t sum = 0;
  for (const Shard& shard : shards_) sum += shard.done.load(std::memory_order_relaxed);
  return sum;
}

std::uint64_t Progress::bytes() const {
  std::uint64_t sum = 0;
  for (const Shard& shard : shards_) sum += shard.bytes.load(std::memory_order_relaxed);
  return sum;
}

void Progress::tick() {
  if (!on_terminal_) return;
  // Work done within about a second shows no bar at all: a bar that flashes
  // and goes tells nothing.
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw();
}

void Progress::interrupt() {
  if (!showing_) return;
  std::fputc('\n', stderr);
  showing_ = false;
}

void Progress::finish() {
  if (!showing_) return;
  draw();
  interrupt();
}

// "[#####     ] 3000/6036 entries, 12.5 MiB, 80.1 MiB/s" (or, where nothing
// counts bytes, "... 3000/6036 entries, 1.2 s"), cut to one column
// less than the terminal is wide, so that it never wraps.
void Progress::draw() {
  char counts[96];
  const std::size_t done = this->done();
  const std::uint64_t bytes = this->bytes();
  if (bytes == 0) {
    // A count of ids compared, not bytes read (diff, verify): no rate to show.
    std::snprintf(counts, sizeof counts, " %zu/%zu entries, %.1f s", done, total_, seconds());
  } else {
    std::snprintf(counts, sizeof counts, " %zu/%zu entries, %.1f MiB, %.1f MiB/s", done, total_,
                  mib(bytes), mib(bytes) / seconds());
  }
  const int width = terminal_width(kStandardError) - 1;
  const int bar = std::clamp(width - 2 - static_cast<int>(std::string(counts).size()), 0, 40);
  const int filled = total_ == 0 ? bar : static_cast<int>(bar * done / total_);
  std::string line = "\r";
  if (bar > 0) {
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(bar - filled), ' ');
    line += ']';
  }
  line += counts;
  // Cut to the width, or padded to it with spaces, which clear what a longer
  // line left behind on any console (no escape sequence needed).
  line.resize(static_cast<std::size_t>(std::max(width, 0) + 1), ' ');
  std::fputs(line.c_str(), stderr);
  showing_ = true;
}

}  // namespace brackwater_tool
