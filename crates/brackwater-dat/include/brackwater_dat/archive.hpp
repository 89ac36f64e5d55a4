#pragma once
/// An archive as every face holds it: the reader of its bytes (`DatDatabase`),
/// what opening it found (the warnings a person is told), its block map made
/// once, and each entry's verdict and exact size once known. Its members are
/// the doors to every verdict: an entry read here, listed by a pass or
/// checked gets the same word wherever it is asked, because it is worked out
/// in one place and kept there.
///
///     auto archive = brackwater_dat::Archive::open("portal.dat");
///     if (!archive) return fail(archive.error().text);  // "portal.dat: truncated: ..."
///     for (const std::string& line : archive->warnings()) warn(line);
///     for (const brackwater_dat::DatFileEntry& entry : archive->directory()) {
///       auto read = archive->read(entry);               // its own bytes, read exactly
///       if (!read) report(entry.id, archive->verdict(entry).reason);
///     }
///
/// Threads: every const member may be called from any number of threads at
/// once on one archive. The block map is made on the first call that needs it
/// (the others wait for it), and verdicts are kept as they become known.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/block_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/diagnosis.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_io.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/judge.hpp"

namespace brackwater_dat {

/// Which archives that do not open are opened again, salvaging
/// (`OpenOptions::salvage`): never, those cut short (shorter than their
/// header says), or also those whose directory is damaged otherwise. What
/// holds no archive is never salvaged.
enum class Salvage : std::uint8_t { Never, CutShort, Damaged };

struct ArchiveOptions {
  Salvage salvage = Salvage::Never;
  /// Read through a read-only mapping of the file (`OpenOptions::mapped`).
  bool mapped = false;
};

/// How `Archive::read` hands an entry's bytes over.
enum class ReadMode : std::uint8_t {
  /// Its expanded bytes, only when they are its own and read exactly (the
  /// verdict's `bytes_sound`); otherwise the verdict's error.
  Exact,
  /// Its expanded bytes; where the verdict refuses them, what the lenient
  /// read (`get_file`) gives, with the verdict's error beside them.
  Lenient,
  /// Its stored bytes as they lie in the file (its chain read leniently, as
  /// far as it goes; no verdict is worked out for them), with the verdict's
  /// error beside them where one is known to refuse its bytes.
  Stored,
};

/// An entry's bytes as `Archive::read` gives them.
struct ArchiveRead {
  std::vector<std::uint8_t> bytes;
  /// Why the verdict refuses its bytes, for a lenient or stored read.
  std::optional<DatError> damage;
};

/// A record read as a face that offers "--lenient" reads it.
struct DidMapperRead {
  DidMapper record;
  /// Why the judge refused the file's bytes, when the record came from a
  /// lenient read of it.
  std::optional<DidMapperError> damage;
  /// Each name's stored bytes (`read_did_mapper_raw_texts`), read from the
  /// same bytes as `record`, where `RecordTexts::AlsoRaw` asked for them.
  std::optional<DidMapperRawTexts> raw_texts;
};

/// Whether `Archive::record` also gives each name's stored bytes.
enum class RecordTexts : std::uint8_t { Decoded, AlsoRaw };

class Archive {
 public:
  /// Opens `path` (with `options`' mapping): the diagnosis where it holds no
  /// archive a person could mean (`diagnose_open_failure`, `refuse_opened`),
  /// salvaging as `options.salvage` says.
  static std::expected<Archive, OpenDiagnosis> open(const std::filesystem::path& path,
                                                    ArchiveOptions options = {});
  /// The same for a file that is not a path of this process: `name` as the
  /// lines show it, `kind` as the host found it, and `file` to open it (again,
  /// for a salvaging try or a diagnosis). A name whose kind cannot be an
  /// archive (a folder, a named pipe) is refused without calling `file`.
  static std::expected<Archive, OpenDiagnosis> open(
      std::string_view name, FileKind kind,
      const std::function<std::unique_ptr<FileIo>()>& file, Salvage salvage = Salvage::Never);

  /// An archive of a reader opened some other way (in memory, say), with
  /// `warnings` as opening found them.
  explicit Archive(DatDatabase database, std::vector<std::string> warnings = {});
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  /// The reader of its bytes: the header, the directory, chains as they lie.
  const DatDatabase& database() const;
  const DatHeader& header() const { return database().header(); }
  const Directory& directory() const { return database().directory(); }
  /// Which kind of archive the header says it is (`dat_kind_of`).
  DatKind kind() const;

  /// What a person is told of opening it, in order: how much of a salvaged
  /// file is missing ("a.dat: truncated: the header says 4096 bytes, the
  /// file has 1024 (3072 missing)"), how many directory nodes were left out
  /// ("a.dat: 1 directory node cannot be read; reading the 2 entries the
  /// others hold"), the magic warning.
  const std::vector<std::string>& warnings() const;
  /// Bytes the header says the file has beyond its length; 0 when whole.
  std::uint64_t missing_bytes() const;

  /// The block map (`check_blocks`), made on the first call on `jobs`
  /// threads (0: `default_jobs`), or taken from a `check` made before it.
  const BlockReport& blocks(unsigned jobs = 0) const;
  /// Makes the block map a slice at a time, for a host of one thread that
  /// answers requests between the slices (a page's worker): each call walks
  /// the chains of about `bytes` more stored bytes (`BlockMapWalk`); true
  /// once the archive has its map, which `blocks` then gives at once (the
  /// same map). `made`, when given, sees the whole map (every block with its
  /// owner, in file order) as the last slice makes it, before the archive
  /// keeps its report: where the map was made otherwise, it is not called. A
  /// call that needs the map meanwhile makes it whole.
  bool map_slice(std::uint64_t bytes,
                 const std::function<void(const BlockMap&)>& made = {}) const;
  /// Whether the archive has its block map, made or taken from a check.
  bool has_blocks() const;

  /// The verdict of `entry` (one of `directory()`'s), by the judge's rule with
  /// this archive's block map; read once, then kept.
  Verdict verdict(const DatFileEntry& entry) const;
  /// The size of its expanded bytes, where the verdict finds them its own and
  /// exact; the verdict's error otherwise. Kept once known.
  std::expected<std::uint64_t, DatError> exact_size(const DatFileEntry& entry) const;

  /// `entry`'s bytes as `mode` says. Fails with the verdict's error (an
  /// exact read of damaged bytes), or the lenient read's (where it gives
  /// nothing either).
  std::expected<ArchiveRead, DatError> read(const DatFileEntry& entry,
                                            ReadMode mode = ReadMode::Exact) const;
  /// The same by id; `NotFound` where the directory lacks it.
  std::expected<ArchiveRead, DatError> read(std::uint32_t id,
                                            ReadMode mode = ReadMode::Exact) const;
  /// An exact read into a caller's buffer, reusing its capacity: a loop over
  /// many files allocates only when one needs more room than any before it.
  /// On success `out` holds exactly the file's bytes; after a failure (the
  /// verdict's error) it holds unspecified bytes.
  std::expected<void, DatError> read_into(const DatFileEntry& entry,
                                          std::vector<std::uint8_t>& out) const;
  /// An exact read of a stored entry (bit 0 of its flags clear) into `out`,
  /// which the caller made exactly `entry.size` bytes long (a language's own
  /// bytes object, say), so that the file is held once. Fails as an exact
  /// read does, and with `Other` for a compressed entry or an `out` of
  /// another length; after a failure `out` holds unspecified bytes.
  std::expected<void, DatError> read_stored_into(const DatFileEntry& entry,
                                                 std::span<std::uint8_t> out) const;

  /// File `id`'s DID mapper record, judged: `NotFound` or `WrongType` before
  /// anything is read; `Read` where the verdict refuses its bytes (unless
  /// `lenient`: then the record a lenient read decodes to, with that refusal
  /// as its damage); and the exact decode's own error where the record is
  /// damaged.
  std::expected<DidMapperRead, DidMapperError> record(
      std::uint32_t id, bool lenient = false, RecordTexts texts = RecordTexts::Decoded) const;

  /// `for_each_entry` with this archive's block map, keeping each verdict it
  /// finds. Where the archive has no map yet, a pass over every entry that
  /// asks only for verdicts makes it from its own reads (`blocks_made`), so
  /// that the archive is read once, and the map becomes the archive's; any
  /// other pass has the map made first, on its threads.
  PassResult pass(PassOptions options, const std::function<void(const PassEntry&)>& visit) const;
  /// `check_archive`; its block map becomes the archive's where it has none.
  /// Where the directory is damaged (or owns less than half the file), the
  /// nodes it lost are looked for among
  /// the blocks no one owns (`find_lost_entries`), and what they hold is one
  /// more line of its damage ("lost: 12 entries in 2 directory nodes at ...").
  ArchiveCheck check(const PassOptions& options = {},
                     const std::function<void(const PassEntry&)>& each = {}) const;

  /// The rule a `Judge` of one's own (one per thread) takes to judge as
  /// this archive does.
  JudgeRule rule() const;

  /// The pass taken one entry at a time on the caller's thread, for a face
  /// that pulls entries (a language's iterator) instead of being called with
  /// each: the entries `options` chooses (types, ids; `gives`, `lenient`),
  /// in the order they lie in the file, each judged by the archive's rule
  /// with its block map (made on the first `next`) and its verdict kept.
  /// With `options.jobs` above 1, that many threads read ahead of the caller
  /// (a run of neighbours each at a time, at most 512 entries and about
  /// 32 MiB ahead), and the entries come in the same order, without their
  /// `record`; going, the cursor waits for the entries being read.
  ///
  ///     auto cursor = archive.cursor({.gives = brackwater_dat::PassGives::Expanded});
  ///     while (const brackwater_dat::PassEntry* e = cursor.next()) use(*e);
  class Cursor {
   public:
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) = delete;
    ~Cursor();
    /// The next entry (`index` its place in id order among those chosen), or
    /// null after the last. It lives until the next call.
    const PassEntry* next();
    /// The entries not yet handed over.
    std::size_t remaining() const;

   private:
    friend class Archive;
    struct State;
    explicit Cursor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  Cursor cursor(const PassOptions& options = {}) const;

 private:
  ArchiveCheck check_entries(const PassOptions& options,
                             const std::function<void(const PassEntry&)>& each) const;
  template <class Read>
  std::expected<void, DatError> judged_read(const DatFileEntry& entry, Read&& read) const;

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brackwater_dat
