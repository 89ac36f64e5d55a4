/*
 * Judges an entry by combining a strict read of it with what a block report says of its chain,
 * where the caller supplies one. `Judge::read` looks up the block finding and calls
 * `EntryReader::judge`, which reads the entry and lets `judged` choose between the two findings.
 * Buffer, decoded record and result are reused, so what `Judge::read` returns holds only until its
 * next call.
 */
#include "brackwater_dat/judge.hpp"

#include "entry_reader.hpp"

namespace brackwater_dat {


namespace detail {

BlockWord block_word(const BlockReport& report, std::uint32_t id) {
  BlockWord out;
  if (report.damaged_files.empty()) return out;
  out.reason = report.damage_of(id);
  // Asked only where there is a reason, so `cut_short` implies that `reason` is set.
  out.cut_short = out.reason && report.is_cut_short(id);
  return out;
}

Verdict judged(Verdict read, const BlockWord& word, std::uint32_t id) {
  // A block finding replaces a sound read or a record that failed to decode, but yields to damage
  // the read found in the bytes, which is closer to the fault. A chain cut short wins over that
  // too.
  const bool by_blocks = word.reason && (word.cut_short || read.damage != Damage::Bytes);
  if (!by_blocks) return read;
  DatError error = DatError(DatError::Corruption{*word.reason}).with_context({.file_id = id});
  return {Damage::Blocks, *word.reason, std::move(error), std::nullopt};
}

Verdict bytes_damage(DatError error) {
  // Described before the error is moved into the verdict.
  std::string reason = describe(error, /*with_file_id=*/false);
  return {Damage::Bytes, std::move(reason), std::move(error), std::nullopt};
}

bool is_did_mapper(const DatFileEntry& entry, DatKind kind) {
  return DatFileType::from_id_in_dat(entry.id, kind) == DatFileType::DidMapper;
}

// A reader keeps no more than this between reads: a large file read before
// gives its room back.
constexpr std::size_t kKept = std::size_t{16} << 20;

void EntryReader::read(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
                       PassEntry& out, ChainWatcher* watcher) {
  // Swapping with an empty vector frees the room, which `clear()` would keep.
  if (bytes.capacity() > kKept) std::vector<std::uint8_t>().swap(bytes);
  record.reset();
  out = PassEntry{.entry = &entry};
  // A record is decoded from its expanded bytes, so it is expanded in full even when the caller
  // wants only a verdict or the stored bytes.
  const bool expand = is_record || gives == PassGives::Expanded;
  if (expand) {
    if (auto read = sweep.get_file_exact(entry, bytes, watcher); read) {
      out.exact_size = bytes.size();
    } else {
      out.verdict = bytes_damage(std::move(read.error()));
    }
  } else if (auto size = gives == PassGives::Stored ? sweep.exact_size(entry, bytes, watcher)
                                                     : sweep.exact_size(entry, watcher);
             size) {
    out.exact_size = *size;  // for `Stored`, `bytes` holds the stored bytes
  } else {
    out.verdict = bytes_damage(std::move(size.error()));
  }
  if (is_record && out.verdict.sound()) {
    if (auto decoded = decode_did_mapper_exact(entry.id, bytes); decoded) {
      record = std::move(*decoded);
      out.record = &*record;
    } else {
      std::string reason = decoded.error().message;
      // `exact_size` stays set: the bytes read well and only their decoding failed, so an
      // `Expanded` pass still gives them.
      out.verdict = {Damage::Record, std::move(reason), std::nullopt, std::move(decoded.error())};
    }
  }
  switch (gives) {
    case PassGives::Verdict:
      break;
    case PassGives::Expanded:
      if (out.exact_size) {
        out.bytes = bytes;
      } else if (lenient) {
        give_lenient(entry, out);
      }
      break;
    case PassGives::Stored: {
      // A stream of another length than it declares was read whole, its
      // chain exactly: `bytes` holds the stored bytes a lenient read gives.
      const bool stored_whole = !expand && out.verdict.error &&
                                out.verdict.error->kind() == DatError::Kind::DecompressionFailed;
      // After an expanding read `bytes` does not hold the stored form, and after most failed ones
      // it cannot be relied on, so it is read again.
      if ((expand || !out.exact_size) && !stored_whole) {
        // The stored bytes again: the sweep has them in its window.
        if (!sweep.get_stored(entry, bytes)) bytes.clear();
      }
      out.bytes = bytes;
      break;
    }
  }
}

void EntryReader::give_lenient(const DatFileEntry& entry, PassEntry& out) {
  // A failure here goes to `lenient_error` and leaves the strict verdict as it was.
  if (auto read = sweep.get_file(entry, bytes); read) {
    out.bytes = bytes;
  } else {
    out.bytes = {};
    out.lenient_error = std::move(read.error());
  }
}

void EntryReader::judge(const DatFileEntry& entry, bool is_record, PassGives gives, bool lenient,
                        const BlockWord* word, PassEntry& out) {
  if (word != nullptr && word->cut_short) {
    // Its chain runs into an earlier owner's bytes: not read strictly.
    record.reset();
    // With `cut_short` set, `judged` gives block damage even for the empty verdict passed in.
    // Bytes follow only for a lenient `Expanded` pass.
    out = PassEntry{.entry = &entry, .verdict = judged({}, *word, entry.id)};
    if (lenient && gives == PassGives::Expanded) give_lenient(entry, out);
    return;
  }
  read(entry, is_record, gives, lenient, out);
  if (word == nullptr || !word->reason) return;
  out.verdict = judged(std::move(out.verdict), *word, entry.id);
  // The read may have succeeded before the block finding overruled it, so its record and size are
  // withdrawn. Expanded bytes stay only for a lenient caller.
  if (!out.verdict.bytes_sound()) {
    out.record = nullptr;
    out.exact_size.reset();
    if (gives == PassGives::Expanded && !lenient) out.bytes = {};
  }
}

}  // namespace detail

struct Judge::State {
  State(const DatDatabase& database, JudgeRule rule, FileSweep::Handle handle)
      : reader(database, handle), kind(dat_kind_of(database.header())), rule(rule) {}
  detail::EntryReader reader;
  DatKind kind;
  // Holds a pointer to the block report, which must outlive the judge.
  JudgeRule rule;
  PassEntry entry;
};

Judge::Judge(const DatDatabase& database, JudgeRule rule, FileSweep::Handle handle)
    : state_(std::make_unique<State>(database, rule, handle)) {}
Judge::Judge(Judge&&) noexcept = default;
Judge::~Judge() = default;

const PassEntry& Judge::read(const DatFileEntry& entry, PassGives gives, bool lenient) {
  State& s = *state_;
  // Left empty without a block report, so `judge` gets null and the read alone decides.
  std::optional<detail::BlockWord> word;
  if (s.rule.blocks != nullptr) word = detail::block_word(*s.rule.blocks, entry.id);
  s.reader.judge(entry, detail::is_did_mapper(entry, s.kind), gives, lenient,
                 word ? &*word : nullptr, s.entry);
  return s.entry;
}

}  // namespace brackwater_dat
