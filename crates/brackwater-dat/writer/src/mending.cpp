/*
 * Both operations choose a list of entries and hand it to `write_archive`, which asks back for
 * each entry's stored bytes through a callback. `repair` runs the check first and lists what
 * passed; `patch` validates the request, lists the untouched source entries and appends the put
 * ones. Source entries are listed in file order and fetched through one `SourceBytes`, so the
 * source is read mostly forward. Nothing is decompressed on the way: bytes and flags travel
 * together.
 */
#include "brackwater_dat/mending.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/lost_nodes.hpp"
#include "brackwater_dat/lrs_encoder.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::writer {
namespace {

// Entries' stored bytes as they lie in the source, each chain read as far as
// its size, one after another through one sweep (a read a piece of the
// file, not a read a block).
class SourceBytes {
 public:
  explicit SourceBytes(const DatDatabase& source) : sweep_(source) {}

  std::expected<void, std::string> operator()(const DatFileEntry& entry,
                                              std::vector<std::uint8_t>& out) {
    if (auto read = sweep_.get_stored(entry, out); !read) {
      return std::unexpected(describe(read.error(), false));
    }
    return {};
  }

 private:
  FileSweep sweep_;
};

WriteError invalid(const std::string& why) { return {WriteError::Kind::Invalid, why}; }

// A file's modification time in seconds since 1970, as an entry's timestamp.
std::uint32_t timestamp_of(const std::filesystem::path& file) {
  // Any error here gives 0 instead of failing the patch. The clamp below turns times before 1970
  // into 0 and those past 32 bits into the largest value, where a plain cast would wrap.
  std::error_code error;
  const auto time = std::filesystem::last_write_time(file, error);
  if (error) return 0;
  const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(seconds, 0, UINT32_MAX));
}

std::expected<std::vector<std::uint8_t>, WriteError> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(WriteError{WriteError::Kind::Source, file.string() + ": cannot be read"});
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  // The length is settled before the buffer is made, so an oversized file is refused without
  // allocating for it, and an accepted length fits the entry's 32-bit size.
  if (length < 0 || static_cast<std::uint64_t>(length) >= UINT32_MAX) {
    return std::unexpected(
        WriteError{WriteError::Kind::Source, file.string() + ": too large for an entry (4 GiB or more)"});
  }
  in.seekg(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  // An empty file skips the read and gives an empty vector, which is a valid result.
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    return std::unexpected(WriteError{WriteError::Kind::Source, file.string() + ": cannot be read"});
  }
  return bytes;
}

}  // namespace

std::expected<RepairResult, WriteError> repair(const Archive& source,
                                               const std::filesystem::path& destination,
                                               const RepairOptions& options) {
  const unsigned jobs = options.jobs != 0 ? options.jobs : default_jobs(source.database());
  RepairResult out;
  // `step` gets 0 for an entry without an exact size, so it is still called once for each entry
  // the check hands over.
  out.check = source.check({.jobs = jobs, .stop = options.stop, .tick = options.tick},
                           [&](const PassEntry& e) {
                             if (options.step) options.step(e.exact_size.value_or(0));
                           });
  // A stopped check may not have met every entry, so its damaged list cannot decide what to keep.
  if (options.stop.stop_requested()) {
    return std::unexpected(WriteError{WriteError::Kind::Stopped, destination.string() + ": stopped"});
  }
  std::vector<std::uint32_t> damaged;
  // The binary search below depends on this order.
  for (const auto& one : out.check.damaged) damaged.push_back(one.entry->id);  // in id order
  // In the order the source's files lie, so that it is read forward.
  std::vector<DatFileEntry> kept;
  for (const DatFileEntry* entry : entries_in_file_order(source.database())) {
    // A zeroed entry is the directory's damage (the check's notes say so), not a file.
    if (!std::binary_search(damaged.begin(), damaged.end(), entry->id) && !reads_as_zeroed(*entry)) {
      kept.push_back(*entry);
    }
  }
  const DatDatabase& database = source.database();
  if (options.lost) {
    // Where no result comes back, the repair goes on with the directory's own entries alone.
    if (const auto lost = find_lost_entries(source.database())) {
      Judge judge(database, source.rule());
      for (const DatFileEntry& entry : lost->entries) {
        // The check above covered only entries the directory still reaches, so each lost one is
        // read and judged here before it is kept.
        if (!judge.read(entry).verdict.sound()) continue;
        kept.push_back(entry);
        out.recovered.push_back(entry.id);
      }
    }
  }
  // Counted before `kept` is moved away. The number holds because this write leaves nothing out:
  // it either writes every entry or fails.
  out.kept = kept.size();
  SourceBytes stored(database);
  // `leave_out_unreadable` stays off: these entries have just been read as sound, so one that
  // cannot be read now fails the whole repair with `Source`.
  auto written = write_archive(
      destination, source.header(), std::move(kept),
      [&](const DatFileEntry& entry, std::vector<std::uint8_t>& bytes) {
        // The lambda refers to `stored` instead of holding it, so copies of the callback share one
        // sweep.
        return stored(entry, bytes);
      },
      {.force = options.force, .stop = options.stop, .step = options.step});
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

std::expected<PatchResult, WriteError> patch(const Archive& source,
                                             const std::filesystem::path& destination,
                                             const PatchOptions& options) {
  PatchResult out;
  // Points into `options.put`, which outlives the call. The map's order is what puts `replaced`
  // and `added` in id order.
  std::map<std::uint32_t, const Put*> puts;
  for (const Put& put : options.put) {
    if (!puts.emplace(put.id, &put).second) {
      return std::unexpected(invalid("file " + utils::hex8(put.id) + " is put twice"));
    }
  }
  std::vector<std::uint32_t> removed = options.remove;
  std::sort(removed.begin(), removed.end());
  // An id listed twice for removal counts once, unlike an id put twice, which is an error.
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  for (const std::uint32_t id : removed) {
    if (puts.contains(id)) {
      return std::unexpected(invalid("file " + utils::hex8(id) + " is both put and removed"));
    }
    // A removal that matches nothing fails the patch, so a mistyped id does not pass unnoticed.
    // These tests come before the write, so a refused request leaves the destination untouched.
    if (source.directory().find(id) == nullptr) {
      return std::unexpected(invalid("no entry " + utils::hex8(id) + " to remove"));
    }
  }
  out.removed = removed;

  // The new directory: the source's entries less those removed or put, and
  // each put entry with the size its bytes will have (read, and compressed if
  // asked, now; written when its turn comes).
  std::vector<DatFileEntry> entries;  // in the order the source's files lie
  // Holds every put file in memory until its turn, because an entry's size must be known before
  // the layout is made.
  std::map<std::uint32_t, std::vector<std::uint8_t>> put_bytes;
  for (const DatFileEntry* entry : entries_in_file_order(source.database())) {
    if (std::binary_search(removed.begin(), removed.end(), entry->id) || puts.contains(entry->id) ||
        reads_as_zeroed(*entry)) {
      continue;  // a zeroed entry is the directory's damage, not a file
    }
    entries.push_back(*entry);
  }
  // Taken before the put entries are appended, so it counts source entries only.
  out.copied = entries.size();
  for (const auto& [id, put] : puts) {
    auto bytes = read_whole(put->file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const DatFileEntry* old = source.directory().find(id);
    DatFileEntry entry;
    entry.id = id;
    // The other flags of a replaced entry carry over, but bit 0 must describe the new bytes, not
    // the old ones: old flags 3 become 2 for a file stored as it is, and 3 again with `compress`.
    entry.bit_flags = (old != nullptr ? old->bit_flags : 0u) & ~1u;
    if (options.compress) {
      *bytes = compress_lrs(*bytes);
      entry.bit_flags |= 1u;
    }
    // Measured after compression, since this is the stored size that the callback's bytes must
    // match.
    entry.size = static_cast<std::uint32_t>(bytes->size());
    entry.timestamp = timestamp_of(put->file);
    entry.version = options.version.value_or(old != nullptr ? old->version : 1u);
    (old != nullptr ? out.replaced : out.added).push_back(id);
    entries.push_back(entry);
    put_bytes.emplace(id, std::move(*bytes));
  }
  SourceBytes stored(source.database());
  auto written = write_archive(
      destination, source.header(), std::move(entries),
      [&](const DatFileEntry& entry, std::vector<std::uint8_t>& bytes) -> std::expected<void, std::string> {
        if (auto put = put_bytes.find(entry.id); put != put_bytes.end()) {
          // Moved out and erased, so memory shrinks as the put entries are written. This relies on
          // each entry being asked for once; a second request would fall through to the source.
          bytes = std::move(put->second);
          put_bytes.erase(put);
          return {};
        }
        return stored(entry, bytes);
      },
      {.force = options.force,
       .stop = options.stop,
       .step = options.step,
       .leave_out_unreadable = true});
  if (!written) return std::unexpected(std::move(written.error()));
  out.left_out = std::move(written->left_out);
  // Put entries cannot be left out, as their bytes are already in memory, so everything in
  // `left_out` was counted as copied: 10 listed and 2 unreadable give 8.
  out.copied -= out.left_out.size();
  return out;
}

}  // namespace brackwater_dat::writer
