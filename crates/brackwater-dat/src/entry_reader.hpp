#pragma once
// One thread's reads of entries, and the rule that turns what they find and
// what the block map says into a verdict. The judge, the whole-archive pass
// and the check's map-making reads share them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "brackwater_dat/file_sweep.hpp"
#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/block_report.hpp"
#include "brackwater_dat/verdict.hpp"

namespace brackwater_dat::detail {

// What the block map says of one entry.
struct BlockWord {
  std::optional<std::string> reason;  // set when its chain shares bytes with another owner
  bool cut_short = false;             // its chain was stopped at an earlier owner's block
};

// The map's word on file `id`. A chain is cut short only where the map names
// the file in its damage.
BlockWord block_word(const BlockReport& report, std::uint32_t id);

// The one rule. A chain the map cut short is damaged by its blocks, and is
// not read (`read` is then ignored); else a read whose bytes fail is damaged
// by its bytes; else a file the map names is damaged by its blocks, ahead of
// a record that does not decode, since its bytes are not all its own.
Verdict judged(Verdict read, const BlockWord& word, std::uint32_t id);

// The verdict of a strict read that failed with `error`.
Verdict bytes_damage(DatError error);

// Reads entries with one sweep and one buffer. `read` gives what the strict
// read and the exact decode find, without the blocks level; `watcher`, when
// given, is told of the blocks the strict read visits (the check's map).
struct EntryReader {
  explicit EntryReader(const DatDatabase& database,
                       FileSweep::Handle handle = FileSweep::Handle::Shared)
      : database(database), sweep(database, handle) {}

  void read(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
            PassEntry& out, ChainWatcher* watcher = nullptr);
  // `read` joined with the map's word by the rule; `word` may be null (no
  // blocks level).
  void judge(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
             const BlockWord* word, PassEntry& out);

  const DatDatabase& database;
  FileSweep sweep;
  std::vector<std::uint8_t> bytes;
  std::optional<DidMapper> record;

 private:
  void give_lenient(const DatFileEntry& entry, PassEntry& out);
};

bool is_did_mapper(const DatFileEntry& entry, DatKind kind);

}  // namespace brackwater_dat::detail
