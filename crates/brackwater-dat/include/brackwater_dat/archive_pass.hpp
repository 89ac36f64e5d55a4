#pragma once
/// One pass over the whole archive, or the entries of some types: every entry
/// handed to the caller with its verdict, the archive read once in the order
/// its files lie, on as many threads as asked. Every face that looks at every
/// entry (check, extract, listings, the archive browser, the mount, diff, the
/// parity run, Python) goes through it, so they agree on what is damaged.
///
/// The verdict has two levels:
///   - the bytes: a strict read of the file fails (a chain that revisits a
///     block or runs past the end, a stream of another length than it
///     declares). `cat` and `extract` refuse such a file, `ls -l` shows `?`
///     for its size, and the mount fails it with EIO.
///   - the record: the bytes read exactly, but a DID mapper record does not
///     decode exactly (a parser that stops early, leftover bytes, another
///     record's id). Its bytes are whole; its `ID.json` is not.
///
///     brackwater_dat::PassOptions options{.jobs = 4};
///     std::vector<std::string> damage(ids.size());
///     brackwater_dat::for_each_entry(database, options, [&](const brackwater_dat::PassEntry& e) {
///       if (!e.verdict.sound()) damage[e.index] = e.verdict.reason;  // any thread
///     });

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"

namespace brackwater_dat {

/// How far an entry is damaged.
enum class Damage : std::uint8_t {
  None,    ///< its bytes read exactly, and a DID mapper record decodes exactly
  Bytes,   ///< a strict read of its bytes fails
  Record,  ///< its bytes read exactly, but as a DID mapper record they do not decode exactly
  Blocks,  ///< its chain shares bytes with another owner (the block map finds this)
};

/// "bytes", "record" or "blocks"; "none" for `Damage::None`.
std::string_view to_string(Damage damage);

/// One entry's verdict: the one rule of every face.
struct Verdict {
  Damage damage = Damage::None;
  /// One line, without the file id: the strict read's error as `describe`
  /// gives it ("Failed to recover compressed file 0A000001 (declared 7 bytes,
  /// produced 6)"), or the decoder's ("DidMapper 0x25000003 parser stopped at
  /// 36 of 40"). Empty when sound.
  std::string reason;
  /// The strict read's error, for `Damage::Bytes`; for `Damage::Blocks`, a
  /// `Corruption` error holding the reason.
  std::optional<DatError> error;

  bool sound() const { return damage == Damage::None; }
  /// Its bytes are its own and read exactly: `cat` and `extract` give them.
  /// A file that shares bytes with another owner is not: some of what it
  /// reads belongs to that owner.
  bool bytes_sound() const { return damage == Damage::None || damage == Damage::Record; }
};

/// The verdict of one entry of `database`'s directory, as a pass gives it.
Verdict verdict_of(const DatDatabase& database, const DatFileEntry& entry);

/// What a pass hands over with each entry, beside its verdict.
enum class PassGives : std::uint8_t {
  Verdict,   ///< the verdict and, where the bytes are sound, the exact size
  Expanded,  ///< also the expanded bytes (what `get_file_exact` gives)
  Stored,    ///< also the stored bytes, as they lie in the file
};

struct PassOptions {
  /// Only entries of these types (by the archive's kind); every entry when empty.
  std::vector<DatFileType> types;
  /// Only these ids, when not empty (ids the directory lacks are skipped).
  std::vector<std::uint32_t> ids;
  PassGives gives = PassGives::Verdict;
  /// With `PassGives::Expanded`: a damaged entry's bytes are what the lenient
  /// read (`get_file`) gives instead of none. The verdict is the same.
  bool lenient = false;
  /// Threads reading, each a stretch of the entries in file order (at most
  /// one per entry; 0 counts as 1).
  unsigned jobs = 1;
  /// Stop at the damaged entry of smallest id: every entry of a smaller id is
  /// still visited, and no entry of a larger one is visited after it is found.
  bool stop_at_damage = false;
  /// Once a stop is requested, no further entry is visited (those being read
  /// still are).
  std::stop_token stop;
  /// Called on the calling thread about every 100 ms while the pass runs
  /// (with one job, after each entry), to draw progress; may be empty.
  std::function<void()> tick;
  /// The block map's findings (`check_blocks`), when the verdict is to have
  /// its level: a file it names is damaged at `Damage::Blocks` unless its
  /// read finds it damaged first, and a file it cut short (its chain runs
  /// into bytes an earlier owner claims) is not read at all, so that entries
  /// sharing one chain cost one read of it. Must outlive the pass.
  const BlockReport* blocks = nullptr;
  /// Without `blocks`: whether the handle's own block map (`check_blocks`,
  /// made once a handle) judges the blocks level. The parity run's rule
  /// (lenient reads, exact decodes) leaves it out.
  bool judge_blocks = true;
};

/// One entry as a pass hands it over. Its spans and pointers live until the
/// visit returns.
struct PassEntry {
  const DatFileEntry* entry = nullptr;
  /// Its place among the entries the pass visits, in ascending id order: a
  /// caller that keeps results by `index` has them in id order.
  std::size_t index = 0;
  Verdict verdict;
  /// The expanded size, when the bytes are sound.
  std::optional<std::uint64_t> exact_size;
  /// As `PassOptions::gives` asked; empty for `PassGives::Verdict`, and for
  /// `Expanded` when the bytes are damaged and the pass is not lenient.
  std::span<const std::uint8_t> bytes;
  /// The decoded record, for a DID mapper record that decodes exactly.
  const DidMapper* record = nullptr;
};

struct PassResult {
  std::size_t selected = 0;  ///< entries the options chose
  std::size_t visited = 0;   ///< entries handed to the visitor
  std::size_t damaged = 0;   ///< of those, the damaged ones
  std::uint64_t bytes = 0;   ///< the sum of their sizes (exact, or of what was handed over)
};

/// Visits every entry the options choose, each once, calling `visit` on up to
/// `options.jobs` threads at once (so `visit` must be safe to call from
/// several threads; `PassEntry::index` lets it keep results in id order
/// without a lock). Each thread reads its stretch of the entries in the order
/// they lie in the file, with one `FileSweep`.
PassResult for_each_entry(const DatDatabase& database, const PassOptions& options,
                          const std::function<void(const PassEntry&)>& visit);

/// The entries the options choose (types and ids), in ascending id order: the
/// order of `PassEntry::index`.
std::vector<const DatFileEntry*> entries_chosen(const DatDatabase& database,
                                                const PassOptions& options);

/// What `check` finds: the block map (`check_blocks`), and every entry's
/// verdict from the pass given it.
struct ArchiveCheck {
  struct Damaged {
    const DatFileEntry* entry = nullptr;
    Verdict verdict;
  };
  std::size_t entries = 0;       ///< entries looked at
  std::vector<Damaged> damaged;  ///< in ascending id order
  BlockReport blocks;
  /// Damage anywhere: an entry, or a range claimed twice.
  bool sound() const { return damaged.empty() && blocks.claims == 0; }
};
/// The block map and every entry's verdict given it (with `options`' types,
/// ids, jobs, stop and tick). Over the whole archive, the map is made from
/// the pass's own reads, so the archive is read once; for chosen types or
/// ids, the map of the whole archive comes first. Either way the findings
/// are the same, for any number of jobs. `each`, when given, sees every
/// entry as the pass reads it, on the pass's threads, for a progress count:
/// its verdict may still lack the blocks level. After a stop, the result is
/// incomplete.
ArchiveCheck check_archive(const DatDatabase& database, const PassOptions& options = {},
                           const std::function<void(const PassEntry&)>& each = {});

/// The pass one entry at a time, for a caller that pulls (an iterator): each
/// `read` gives exactly what `for_each_entry` hands over for that entry,
/// the blocks level judged by the handle's block map.
/// Entries taken in file order (`entries_in_file_order`) read best. One
/// reader serves one thread; it refers to `database`, which must outlive it.
class PassReader {
 public:
  explicit PassReader(const DatDatabase& database);
  PassReader(PassReader&&) noexcept;
  PassReader& operator=(PassReader&&) = delete;
  ~PassReader();

  /// Reads `entry` (of the database's directory) as `gives` asks. The result
  /// (its bytes and record) lives until the next call. `index` is left 0.
  const PassEntry& read(const DatFileEntry& entry, PassGives gives = PassGives::Verdict,
                        bool lenient = false);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// An entry's stored bytes as they lie in the file: its chain read leniently,
/// as far as it goes (`read_file_data` of its offset and size).
std::expected<std::vector<std::uint8_t>, DatError> stored_bytes(const DatDatabase& database,
                                                                const DatFileEntry& entry);

/// A file as a face with "--lenient" reads it: the strict read, or, when that
/// fails and `lenient` is set, what the lenient read gives, with the strict
/// failure beside it. Fails as the last read failed (always when the id is
/// not in the directory).
struct ReadWithDamage {
  std::vector<std::uint8_t> bytes;
  std::optional<DatError> damage;  ///< why the strict read refused it
};
std::expected<ReadWithDamage, DatError> read_with_damage(const DatDatabase& database,
                                                         std::uint32_t id, bool lenient);

}  // namespace brackwater_dat
