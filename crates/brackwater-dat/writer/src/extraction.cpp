#include "brackwater_dat/extraction.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "brackwater_dat/output_folder.hpp"
#include "brackwater_dat/utils.hpp"

namespace brackwater_dat::writer {

namespace {

constexpr std::size_t kConflictsShown = 5;

std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Where the entries go: the destination, or one folder per type in it.
class Destination {
 public:
  static std::expected<Destination, ExtractError> open(DatKind kind,
                                                       std::span<const DatFileEntry> entries,
                                                       const ExtractOptions& x) {
    Destination d;
    d.kind_ = kind;
    d.by_type_ = x.by_type;
    std::vector<std::string> names{""};
    if (x.by_type) {
      names.clear();
      for (const DatFileEntry& entry : entries) {
        const std::string name(DatFileType::from_id_in_dat(entry.id, kind).name());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    auto top = OutputFolder::open(x.destination);
    if (!top) {
      return std::unexpected(ExtractError{
          ExtractError::Kind::Io, "cannot make or open the output folder " +
                                      text_of(x.destination) + ": " + top.error().display()});
    }
    const std::string hint = x.force ? "" : ". --force replaces a link with a folder";
    // Every type's folder is looked at before any is made: a conflict at one
    // leaves nothing made at the others either.
    for (const std::string& name : names) {
      const auto why = name.empty() ? std::nullopt : top->taken(name);
      if (why && (!x.force || *why != "is a link")) {
        return std::unexpected(
            ExtractError{ExtractError::Kind::Exists,
                         text_of(x.destination / name) + " " + *why + "; nothing written" + hint});
      }
    }
    for (const std::string& name : names) {
      if (name.empty()) {
        d.all_empty_ = top->empty();
        d.folders_.emplace_back(name, std::move(*top));
        break;
      }
      // A type's folder is opened inside the output folder without following
      // a link: one planted there is a conflict, as at a file's name.
      auto folder = top->open_folder(name, x.force);
      if (!folder) {
        if (folder.error().os_code() == kFolderTaken) {
          return std::unexpected(
              ExtractError{ExtractError::Kind::Exists, text_of(x.destination / name) + " " +
                                                           folder.error().message() +
                                                           "; nothing written" + hint});
        }
        return std::unexpected(
            ExtractError{ExtractError::Kind::Io, "cannot make or open the output folder " +
                                                     text_of(x.destination / name) + ": " +
                                                     folder.error().display()});
      }
      d.all_empty_ = d.all_empty_ && folder->empty();
      d.folders_.emplace_back(name, std::move(*folder));
    }
    return d;
  }
  // Whether every folder was empty when opened: then no entry's name can be
  // taken (one that appears later is refused when its file is linked in).
  bool all_empty() const { return all_empty_; }

  const OutputFolder& folder_of(std::uint32_t id) const {
    if (!by_type_) return folders_.front().second;
    const std::string_view type = DatFileType::from_id_in_dat(id, kind_).name();
    return std::find_if(folders_.begin(), folders_.end(),
                        [&](const auto& f) { return f.first == type; })
        ->second;
  }
  // "0A000001", or "Prefix0A/0A000001" by type.
  std::string shown(std::uint32_t id, const std::string& name) const {
    if (!by_type_) return name;
    return std::string(DatFileType::from_id_in_dat(id, kind_).name()) + "/" + name;
  }
  bool is_record(std::uint32_t id) const {
    return DatFileType::from_id_in_dat(id, kind_) == DatFileType::DidMapper;
  }

 private:
  DatKind kind_ = DatKind::Portal;
  bool by_type_ = false;
  bool all_empty_ = true;
  std::vector<std::pair<std::string, OutputFolder>> folders_;
};

// The names an entry is written under: its id, and ID.json for a record.
std::vector<std::string> names_of(const Destination& to, std::uint32_t id,
                                  const ExtractOptions& x) {
  std::vector<std::string> names{utils::hex8(id)};
  if (x.record_json && to.is_record(id)) names.push_back(utils::hex8(id) + ".json");
  return names;
}

// Each entry's outcome, kept by its place so that the report comes out in
// id order however the threads meet the entries.
struct EntryOutcome {
  const DatFileEntry* entry = nullptr;
  unsigned written = 0;          // files: the entry's, and its .json
  std::uint64_t bytes = 0;       // the entry's bytes written
  std::optional<Damage> damage;  // why the strict read or the decode refused it
  SharedText reason;
  std::optional<std::string> failure;  // a write that failed: the run stops
};

}  // namespace

std::expected<ExtractResult, ExtractError> extract_entries(const Archive& archive,
                                                           std::span<const DatFileEntry> entries,
                                                           const ExtractOptions& x) {
  const auto to = Destination::open(archive.kind(), entries, x);
  if (!to) return std::unexpected(to.error());

  if (!x.force && !x.skip_existing && !to->all_empty()) {
    std::vector<std::string> conflicts;
    std::size_t files = 0;
    for (const DatFileEntry& entry : entries) {
      for (const std::string& name : names_of(*to, entry.id, x)) {
        ++files;
        if (to->folder_of(entry.id).contains(name)) conflicts.push_back(to->shown(entry.id, name));
      }
    }
    if (!conflicts.empty()) {
      std::string listed;
      for (std::size_t i = 0; i < std::min(conflicts.size(), kConflictsShown); ++i) {
        listed += (i ? ", " : "") + conflicts[i];
      }
      if (conflicts.size() > kConflictsShown) listed += ", ...";
      return std::unexpected(ExtractError{
          ExtractError::Kind::Exists,
          std::to_string(conflicts.size()) + " of " + std::to_string(files) +
              " files already exist in " + text_of(x.destination) + " (" + listed +
              "); nothing written. --force replaces them, --skip-existing keeps them"});
    }
  }

  // What to write: every entry chosen, less those kept with skip_existing.
  ExtractResult result;
  PassOptions pass{.ids = std::vector<std::uint32_t>{},
                   .gives = PassGives::Expanded,
                   .lenient = x.lenient,
                   .jobs = x.jobs};
  for (const DatFileEntry& entry : entries) {
    if (x.skip_existing && !to->all_empty() &&
        to->folder_of(entry.id).contains(utils::hex8(entry.id))) {
      ++result.kept;
    } else {
      pass.ids->push_back(entry.id);
    }
  }
  std::sort(pass.ids->begin(), pass.ids->end());  // the pass's places are in id order
  pass.ids->erase(std::unique(pass.ids->begin(), pass.ids->end()), pass.ids->end());
  const std::size_t to_write = pass.ids->size();

  std::vector<EntryOutcome> outcomes(to_write);
  std::stop_source halt;  // a failed write, or the caller's stop
  const std::stop_callback on_stop(x.stop, [&] { halt.request_stop(); });
  pass.stop = halt.get_token();
  pass.tick = x.tick;
  const auto extract_one = [&](const PassEntry& e) {
    EntryOutcome& outcome = outcomes[e.index];
    outcome.entry = e.entry;
    const std::uint32_t id = e.entry->id;
    const OutputFolder& folder = to->folder_of(id);
    const OutputFolder::Time time = x.times ? OutputFolder::Time(e.entry->timestamp) : std::nullopt;
    const auto put = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
      const auto written =
          x.force ? folder.replace(name, bytes, time) : folder.create_new(name, bytes, time);
      if (!written) {
        outcome.failure = "cannot write " + text_of(x.destination / to->shown(id, name)) + ": " +
                          written.error().display();
        halt.request_stop();
        return false;
      }
      ++outcome.written;
      return true;
    };
    const auto done = [&](std::uint64_t bytes) {
      if (x.step) x.step(bytes);
    };
    // A record that does not decode is still whole bytes: only bytes damage stops a file.
    if (!e.verdict.bytes_sound()) {
      outcome.damage = e.verdict.damage;
      outcome.reason = e.verdict.reason;
      if (!x.lenient) return done(0);
    }
    if (!put(utils::hex8(id), e.bytes)) return;
    outcome.bytes = e.bytes.size();
    if (x.record_json && to->is_record(id)) {
      if (e.verdict.damage == Damage::None && e.record != nullptr) {
        // A sound record's entry carries the record the pass decoded.
        const std::string text = x.record_json(*e.record);
        if (!put(utils::hex8(id) + ".json",
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
          return;
        }
      } else if (!outcome.damage) {
        outcome.damage = e.verdict.damage;
        outcome.reason = e.verdict.reason.str() + " (no .json written)";
      }
    }
    done(e.bytes.size());
  };
  if (to_write != 0) archive.pass(pass, extract_one);

  for (std::size_t i = 0; i < to_write; ++i) {
    EntryOutcome& outcome = outcomes[i];
    if (outcome.failure) {
      return std::unexpected(ExtractError{ExtractError::Kind::Io, std::move(*outcome.failure)});
    }
    result.files += outcome.written;
    result.bytes += outcome.bytes;
    if (outcome.damage) {
      result.damaged.push_back({outcome.entry, *outcome.damage, std::move(outcome.reason)});
    }
  }
  result.stopped = x.stop.stop_requested();
  return result;
}

}  // namespace brackwater_dat::writer
