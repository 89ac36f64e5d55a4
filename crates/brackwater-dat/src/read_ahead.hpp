#pragma once
// Entries read on threads ahead of the one that takes them, handed over in
// the order asked: a cursor's read-ahead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "brackwater_dat/judge.hpp"

namespace brackwater_dat::detail {

/// An entry as a judge handed it over, with its bytes its own: it lives
/// until it is read into again. Two swapped keep their bytes.
struct HeldEntry {
  PassEntry entry;  // its `bytes` are `bytes`; no `record`
  std::vector<std::uint8_t> bytes;

  void hold(const PassEntry& read) {
    entry = read;
    bytes.assign(read.bytes.begin(), read.bytes.end());
    entry.bytes = bytes;
    entry.record = nullptr;  // the judge's, gone with its next read
  }
};

/// Reads places 0, 1, 2, ... of a list of `count` entries on `jobs` threads
/// (`read(worker, place, into)`, each worker with a judge of its own), each
/// taking a run of 16 neighbours at a time, while `take` hands the results
/// over in order. At most 512 entries are held ahead, and a read waits
/// while those held and being read weigh 32 MiB (`weigh`), unless it is of
/// the entry waited for: about 32 MiB and one entry a thread at most. The threads start on the first
/// `take`; going, the read-ahead asks them to stop and waits for the
/// entries being read. Without threads (a build that has none) each entry
/// is read as it is taken.
class ReadAhead {
 public:
  using Read = std::function<void(std::size_t worker, std::size_t place, HeldEntry& into)>;
  /// The bytes a place's read is expected to hold (the directory's size).
  using Weigh = std::function<std::uint64_t(std::size_t place)>;
  ReadAhead(std::size_t count, unsigned jobs, Read read, Weigh weigh);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  /// The next place's entry, swapped into `out`; false after the last.
  bool take(HeldEntry& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brackwater_dat::detail
