#pragma once
/// The one judge of an entry: whether its bytes read exactly, whether a DID
/// mapper record decodes exactly, and whether its chain shares bytes with
/// another owner. The archive (`Archive`) asks it for every verdict a face is
/// given, and a pass runs one on each of its threads; none works a verdict
/// out again.
///
///     brackwater_dat::Judge judge(archive.database(), archive.rule());
///     const brackwater_dat::PassEntry& e = judge.read(entry, brackwater_dat::PassGives::Expanded);
///     if (e.verdict.bytes_sound()) write(e.bytes);  // else e.verdict.reason says why not
///
/// The verdict has three levels:
///   - the bytes: a strict read of the file fails (a chain that revisits a
///     block or runs past the end, a stream of another length than it
///     declares). `cat` and `extract` refuse such a file, `ls -l` shows `?`
///     for its size, and the mount fails it with EIO.
///   - the blocks: its chain shares bytes with another owner (the block map
///     finds this). Some of what it reads is that owner's, so it is refused
///     as a file whose bytes are damaged is.
///   - the record: the bytes read exactly and are the file's own, but a DID
///     mapper record does not decode exactly (a parser that stops early,
///     leftover bytes, another record's id). Its bytes are whole; its
///     `ID.json` is not.
/// Where several hold, the first in that order is the verdict.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/block_report.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/verdict.hpp"

namespace brackwater_dat {

/// What the judge weighs beside the reads.
struct JudgeRule {
  /// The block map to judge the blocks level by (`check_blocks`, or an
  /// archive's: `Archive::rule`); without one the level is left out, as the
  /// parity run's rule (lenient fetches, exact decodes) leaves it. Must
  /// outlive the judge.
  const BlockReport* blocks = nullptr;
};

/// Reads entries of one archive and judges them. One judge serves one
/// thread (it keeps a `FileSweep` and a buffer); it refers to `database`,
/// which must outlive it. Entries taken in file order
/// (`entries_in_file_order`) read best.
class Judge {
 public:
  /// `handle`: `FileSweep::Handle::Own` for a thread of a whole-archive pass.
  explicit Judge(const DatDatabase& database, JudgeRule rule = {},
                 FileSweep::Handle handle = FileSweep::Handle::Shared);
  Judge(Judge&&) noexcept;
  Judge& operator=(Judge&&) = delete;
  ~Judge();

  /// Reads `entry` (of the database's directory) as `gives` asks, and gives
  /// its verdict. With `lenient` and `Expanded`, a damaged entry's bytes are
  /// what the lenient read (`get_file`) gives; the verdict is the same. A
  /// chain the block map cut short (it runs into bytes an earlier owner
  /// claims) is not read strictly at all, so entries sharing one chain cost
  /// one read of it. The result lives until the next call; `index` is 0.
  const PassEntry& read(const DatFileEntry& entry, PassGives gives = PassGives::Verdict,
                        bool lenient = false);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brackwater_dat
