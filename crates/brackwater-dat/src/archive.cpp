#include "brackwater_dat/archive.hpp"

#include <atomic>
#include <mutex>

#include "brackwater_dat/lost_nodes.hpp"
#include "brackwater_dat/threads.hpp"
#include "check_by_pass.hpp"
#include "entry_reader.hpp"
#include "file_order.hpp"
#include "read_ahead.hpp"
#include "stretch_map.hpp"

namespace brackwater_dat {

// What the archive keeps of its entries: for each, whether its verdict is
// known and whether it has an exact size, in a byte, and beside it a word:
// the size, or for a damaged entry (which few reach) its verdict and size
// held apart. The slots are made on first need; a slot is written once, by
// the thread that claims it, so no lock is taken.
struct Archive::State {
  State(DatDatabase opened, std::vector<std::string> told)
      : database(std::move(opened)), warnings(std::move(told)), kind(dat_kind_of(database.header())) {}
  ~State() {
    if (!known) return;
    const std::size_t n = database.directory().size();
    for (std::size_t k = 0; k < n; ++k) {
      if ((known[k].load(std::memory_order_relaxed) & kDamaged) != 0) delete damaged_at(k);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  static constexpr std::uint8_t kKnown = 1, kSized = 2, kDamaged = 4;
  // A thread is keeping it: the one that claimed the slot writes it.
  static constexpr std::uint8_t kKeeping = 8;

  struct Kept {
    Verdict verdict;
    std::optional<std::uint64_t> exact_size;
  };

  DatDatabase database;
  std::vector<std::string> warnings;
  DatKind kind;

  std::once_flag map_made;
  std::atomic<bool> map_ready = false;
  BlockReport map;
  // The map made a slice at a time (`map_slice`), while it is being made.
  Mutex walk_mutex;
  std::unique_ptr<BlockMapWalk> walk;

  std::once_flag slots_made;
  std::atomic<bool> slots_ready = false;
  std::unique_ptr<std::atomic<std::uint8_t>[]> known;
  // The exact size; for a damaged entry (which few are), its `Kept`, made
  // by the thread that keeps it (no count shared among the threads).
  std::unique_ptr<std::uint64_t[]> words;

  Kept* damaged_at(std::size_t index) const {
    return reinterpret_cast<Kept*>(static_cast<std::uintptr_t>(words[index]));
  }

  // `entry`'s place in the directory, when it is one of its entries.
  std::optional<std::size_t> index_of(const DatFileEntry& entry) const {
    const Directory& directory = database.directory();
    if (directory.empty() || &entry < directory.begin() || &entry >= directory.end()) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(&entry - directory.begin());
  }

  void make_slots() {
    // Made once; every keep and every look asks, so the common case is a load.
    if (slots_ready.load(std::memory_order_acquire)) return;
    std::call_once(slots_made, [&] {
      const std::size_t n = database.directory().size();
      known = std::make_unique<std::atomic<std::uint8_t>[]>(n);
      words = std::make_unique<std::uint64_t[]>(n);
    });
    slots_ready.store(true, std::memory_order_release);
  }

  // Keeps what a read of `entry` by the archive's rule found.
  void keep(const DatFileEntry& entry, const Verdict& verdict,
            std::optional<std::uint64_t> exact_size) {
    const auto index = index_of(entry);
    if (!index) return;
    make_slots();
    std::uint8_t unknown = 0;
    if (!known[*index].compare_exchange_strong(unknown, kKeeping, std::memory_order_acquire)) {
      return;  // known, or being kept by another thread
    }
    std::uint8_t state = kKnown;
    if (!verdict.sound()) {
      state |= kDamaged;
      words[*index] = reinterpret_cast<std::uintptr_t>(new Kept{verdict, exact_size});
    } else if (exact_size) {
      words[*index] = *exact_size;
      state |= kSized;
    }
    known[*index].store(state, std::memory_order_release);
  }

  std::optional<Kept> kept(const DatFileEntry& entry) {
    const auto index = index_of(entry);
    if (!index) return std::nullopt;
    make_slots();
    const std::uint8_t state = known[*index].load(std::memory_order_acquire);
    if ((state & kKnown) == 0) return std::nullopt;
    if ((state & kDamaged) != 0) return *damaged_at(*index);
    Kept out;
    if ((state & kSized) != 0) out.exact_size = words[*index];
    return out;
  }
};

Archive::Archive(DatDatabase database, std::vector<std::string> warnings)
    : state_(std::make_unique<State>(std::move(database), std::move(warnings))) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const DatDatabase& Archive::database() const { return state_->database; }
DatKind Archive::kind() const { return state_->kind; }
const std::vector<std::string>& Archive::warnings() const { return state_->warnings; }

std::uint64_t Archive::missing_bytes() const {
  const DatDatabase& database = state_->database;
  const std::uint64_t said = database.header().file_size;
  return said > database.file_length() ? said - database.file_length() : 0;
}

const BlockReport& Archive::blocks(unsigned jobs) const {
  State& s = *state_;
  std::call_once(s.map_made, [&] {
    // Blocks too small to hold a pointer and a byte chain nothing.
    if (s.database.header().block_size < 5) return;
    auto made = detail::block_report_on_threads(
        s.database, jobs == 0 ? default_jobs(s.database) : jobs, {});
    if (made) s.map = std::move(*made);
  });
  s.map_ready.store(true, std::memory_order_release);
  return s.map;
}

bool Archive::map_slice(std::uint64_t bytes,
                        const std::function<void(const BlockMap&)>& made) const {
  State& s = *state_;
  const std::lock_guard lock(s.walk_mutex);
  if (s.map_ready.load(std::memory_order_acquire)) {
    s.walk.reset();  // made whole meanwhile, by a call that needed it
    return true;
  }
  if (s.database.header().block_size >= 5) {
    if (!s.walk) s.walk = std::make_unique<BlockMapWalk>(s.database);
    if (!s.walk->step(bytes)) return false;
    std::call_once(s.map_made, [&] {
      BlockMap map = std::move(*s.walk).finish();
      if (made) made(map);
      s.map = std::move(map.report);
    });
    s.walk.reset();
  } else {
    std::call_once(s.map_made, [] {});  // blocks too small to hold a pointer chain nothing
  }
  s.map_ready.store(true, std::memory_order_release);
  return true;
}

bool Archive::has_blocks() const {
  return state_->map_ready.load(std::memory_order_acquire);
}

JudgeRule Archive::rule() const { return {.blocks = &blocks()}; }

Verdict Archive::verdict(const DatFileEntry& entry) const {
  if (auto kept = state_->kept(entry)) return std::move(kept->verdict);
  Judge judge(state_->database, rule());
  const PassEntry& e = judge.read(entry);
  state_->keep(entry, e.verdict, e.exact_size);
  return e.verdict;
}

std::expected<std::uint64_t, DatError> Archive::exact_size(const DatFileEntry& entry) const {
  std::optional<State::Kept> kept = state_->kept(entry);
  if (!kept) {
    Judge judge(state_->database, rule());
    const PassEntry& e = judge.read(entry);
    state_->keep(entry, e.verdict, e.exact_size);
    kept = State::Kept{e.verdict, e.exact_size};
  }
  if (kept->exact_size) return *kept->exact_size;
  return std::unexpected(std::move(*kept->verdict.error));
}

std::expected<ArchiveRead, DatError> Archive::read(const DatFileEntry& entry,
                                                   ReadMode mode) const {
  const DatDatabase& database = state_->database;
  if (mode == ReadMode::Stored) {
    auto stored = database.read_file_data(entry.offset, entry.size);
    if (!stored) return std::unexpected(std::move(stored.error()));
    ArchiveRead out{std::move(*stored), std::nullopt};
    if (auto kept = state_->kept(entry); kept && !kept->verdict.bytes_sound()) {
      out.damage = std::move(kept->verdict.error);
    }
    return out;
  }
  if (auto kept = state_->kept(entry); kept && !kept->verdict.bytes_sound() &&
                                       mode == ReadMode::Exact) {
    return std::unexpected(std::move(*kept->verdict.error));  // refused without a read
  }
  const bool lenient = mode == ReadMode::Lenient;
  Judge judge(database, rule());
  const PassEntry& e = judge.read(entry, PassGives::Expanded, lenient);
  state_->keep(entry, e.verdict, e.exact_size);
  ArchiveRead out;
  if (!e.verdict.bytes_sound()) {
    if (!lenient) return std::unexpected(*e.verdict.error);
    if (e.lenient_error) return std::unexpected(*e.lenient_error);
    out.damage = e.verdict.error;
  }
  out.bytes.assign(e.bytes.begin(), e.bytes.end());
  return out;
}

std::expected<ArchiveRead, DatError> Archive::read(std::uint32_t id, ReadMode mode) const {
  const DatFileEntry* entry = directory().find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  return read(*entry, mode);
}

// A strict read of the bytes by `read`, joined with the map's word by the
// judge's rule: a chain the map cut short is refused unread.
template <class Read>
std::expected<void, DatError> Archive::judged_read(const DatFileEntry& entry, Read&& read) const {
  if (auto kept = state_->kept(entry); kept && !kept->verdict.bytes_sound()) {
    return std::unexpected(std::move(*kept->verdict.error));
  }
  const detail::BlockWord word = detail::block_word(blocks(), entry.id);
  Verdict bytes;
  if (!word.cut_short) {
    if (std::expected<void, DatError> ok = read(); !ok) bytes = detail::bytes_damage(ok.error());
  }
  Verdict judged = detail::judged(std::move(bytes), word, entry.id);
  if (judged.bytes_sound()) return {};
  state_->keep(entry, judged, std::nullopt);
  return std::unexpected(std::move(*judged.error));
}

std::expected<void, DatError> Archive::read_into(const DatFileEntry& entry,
                                                 std::vector<std::uint8_t>& out) const {
  return judged_read(entry, [&] { return state_->database.get_file_exact(entry, out); });
}

std::expected<void, DatError> Archive::read_stored_into(const DatFileEntry& entry,
                                                        std::span<std::uint8_t> out) const {
  if (entry.is_compressed() || out.size() != entry.size) {
    return std::unexpected(DatError(DatError::Other{
        "read_stored_into takes a stored entry and a buffer of its size"}));
  }
  return judged_read(entry, [&] { return state_->database.get_stored_exact(entry, out); });
}

std::expected<DidMapperRead, DidMapperError> Archive::record(std::uint32_t id, bool lenient,
                                                             RecordTexts texts) const {
  const auto found = find_did_mapper(state_->database, id);
  if (!found) return std::unexpected(found.error());
  const DatFileEntry& entry = **found;
  Judge judge(state_->database, rule());
  const PassEntry& e = judge.read(entry, PassGives::Expanded, lenient);
  state_->keep(entry, e.verdict, e.exact_size);
  DidMapperRead out;
  if (e.record != nullptr) {
    out.record = *e.record;
  } else {
    if (e.verdict.damage == Damage::Record) return std::unexpected(*e.verdict.record_error);
    if (!lenient) return std::unexpected(did_mapper_read_error(id, *e.verdict.error));
    if (e.lenient_error) return std::unexpected(did_mapper_read_error(id, *e.lenient_error));
    auto decoded = decode_did_mapper_exact(id, e.bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.record = std::move(*decoded);
    out.damage = did_mapper_read_error(id, *e.verdict.error);
  }
  if (texts == RecordTexts::AlsoRaw) {
    // The bytes that decoded exactly read as the record again: this cannot
    // fail where the decode did not.
    auto raw = read_did_mapper_raw_texts(e.bytes);
    if (!raw) {
      return std::unexpected(DidMapperError{.kind = DidMapperError::Kind::Decode,
                                            .message = raw.error().display()});
    }
    out.raw_texts = std::move(*raw);
  }
  return out;
}

PassResult Archive::pass(PassOptions options,
                         const std::function<void(const PassEntry&)>& visit) const {
  State& s = *state_;
  const auto keep_and_visit = [&](const PassEntry& e) {
    s.keep(*e.entry, e.verdict, e.exact_size);
    visit(e);
  };
  options.blocks_made = nullptr;
  if (options.blocks == nullptr && !s.map_ready.load(std::memory_order_acquire) &&
      options.every_entry() && options.gives == PassGives::Verdict) {
    // Over the whole archive the map comes from the pass's own reads, and
    // becomes the archive's.
    BlockReport made;
    options.blocks_made = &made;
    PassResult result = for_each_entry(s.database, options, keep_and_visit);
    if (!options.stop.stop_requested()) {
      std::call_once(s.map_made, [&] { s.map = std::move(made); });
      s.map_ready.store(true, std::memory_order_release);
    }
    return result;
  }
  // A part of the archive, or its bytes, needs the map of the whole first.
  if (options.blocks == nullptr) options.blocks = &blocks(options.jobs);
  return for_each_entry(s.database, options, keep_and_visit);
}

ArchiveCheck Archive::check(const PassOptions& options,
                            const std::function<void(const PassEntry&)>& each) const {
  ArchiveCheck out = check_entries(options, each);
  // A damaged directory may have lost nodes whose children survive unowned;
  // so may one that owns less than half the file.
  const std::uint64_t length = database().file_length();
  if (!options.stop.stop_requested() &&
      (!out.directory.damage.empty() ||
       (out.blocks.unowned_bytes + out.blocks.bytes_past_last_block) * 2 > length)) {
    if (auto lost = find_lost_entries(state_->database)) out.directory.lost.push_back(lost->text());
  }
  return out;
}

ArchiveCheck Archive::check_entries(const PassOptions& options,
                                    const std::function<void(const PassEntry&)>& each) const {
  ArchiveCheck out = detail::check_by_pass(
      database(), options, each,
      [this](PassOptions pass, const std::function<void(const PassEntry&)>& visit) {
        return this->pass(std::move(pass), visit);
      });
  if (options.blocks != nullptr) {
    out.blocks = *options.blocks;
  } else if (!options.stop.stop_requested()) {
    out.blocks = blocks();  // the pass made it, or it was made before
  }
  return out;
}

struct Archive::Cursor::State {
  State(const Archive& from, const PassOptions& given)
      : archive(from),
        options(given),
        chosen(entries_chosen(from.database(), given)),
        order(detail::file_order(chosen)) {
    if (options.jobs > 1 && order.size() > 1) {
      judges.resize(options.jobs);
      ahead.emplace(order.size(), options.jobs,
                    [this](std::size_t worker, std::size_t place, detail::HeldEntry& into) {
                      std::optional<Judge>& judge = judges[worker];
                      if (!judge) {
                        judge.emplace(archive.database(), archive.rule(), FileSweep::Handle::Own);
                      }
                      into.hold(read(*judge, place));
                    },
                    [this](std::size_t place) { return chosen[order[place]]->size; });
    }
  }

  // The entry at `place` in file order, judged and kept.
  const PassEntry& read(Judge& judge, std::size_t place) {
    const std::size_t index = order[place];
    const PassEntry& e = judge.read(*chosen[index], options.gives, options.lenient);
    archive.state_->keep(*e.entry, e.verdict, e.exact_size);
    return e;
  }

  const Archive& archive;
  PassOptions options;
  std::vector<const DatFileEntry*> chosen;  // in id order
  std::vector<std::uint32_t> order;         // their places, in file order
  std::size_t at = 0;
  std::optional<Judge> judge;  // made on the first entry, with the map
  PassEntry item;
  // With jobs: the entry handed over, the judges of the threads reading
  // ahead, and the read-ahead (last: its threads stop before the judges go).
  detail::HeldEntry held;
  std::vector<std::optional<Judge>> judges;
  std::optional<detail::ReadAhead> ahead;
};

Archive::Cursor::Cursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Cursor::Cursor(Cursor&&) noexcept = default;
Archive::Cursor::~Cursor() = default;

const PassEntry* Archive::Cursor::next() {
  State& s = *state_;
  if (s.at == s.order.size()) return nullptr;
  if (s.ahead) {
    if (!s.ahead->take(s.held)) return nullptr;
    s.held.entry.index = s.order[s.at++];
    return &s.held.entry;  // its bytes are `held`'s
  }
  if (!s.judge) s.judge.emplace(s.archive.database(), s.archive.rule());
  s.item = s.read(*s.judge, s.at);
  s.item.index = s.order[s.at++];
  return &s.item;
}

std::size_t Archive::Cursor::remaining() const { return state_->order.size() - state_->at; }

Archive::Cursor Archive::cursor(const PassOptions& options) const {
  return Cursor(std::make_unique<Cursor::State>(*this, options));
}

}  // namespace brackwater_dat
