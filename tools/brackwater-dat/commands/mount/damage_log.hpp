#pragma once
// The mount's report of damaged files: one line per file, however often it is
// asked for, written by a thread of its own. A request that meets damage only
// queues its line, so a standard error that nobody reads (a full pipe) or a
// stalled syslog never holds up a request; when too many lines wait, the
// newest are dropped and counted. The writer waits for room on standard error
// a tenth of a second at a time, so that it can always be stopped: at the
// end, what it could not write is dropped and counted.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace brackwater_tool {

class DamageLog {
 public:
  /// Lines go to standard error when `foreground`, else to syslog.
  explicit DamageLog(bool foreground);
  /// Gives the writer up to 200 ms to write what waits, then stops it (the
  /// lines left are dropped, and counted where there is room to say so) and
  /// joins it.
  ~DamageLog();
  DamageLog(const DamageLog&) = delete;
  DamageLog& operator=(const DamageLog&) = delete;

  /// Queues `line` unless a line for `key` (a file's inode) was queued before.
  /// Never waits on the output.
  void report(std::uint64_t key, std::string line);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

}  // namespace brackwater_tool
