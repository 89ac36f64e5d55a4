#include "testkit/fast_paths.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "brackwater_dat/archive.hpp"
#include "testkit/chain_archive.hpp"
#include "testkit/memory_file.hpp"
#include "testkit/reference_judge.hpp"

namespace testkit {
namespace {

using brackwater_dat::BlockReport;
using brackwater_dat::Damage;
using brackwater_dat::DatDatabase;

template <class A, class B>
void compare(std::ostringstream& out, const char* what, const A& found, const B& wanted) {
  if (found == wanted) return;
  out << what << " differs:";
  if constexpr (std::is_same_v<A, std::map<std::uint32_t, Damage>>) {
    for (const auto& [id, damage] : found) out << " " << std::hex << id << "=" << to_string(damage);
    out << " against";
    for (const auto& [id, damage] : wanted) out << " " << std::hex << id << "=" << to_string(damage);
  } else if constexpr (std::is_integral_v<A>) {
    out << " " << found << " against " << wanted;
  } else {
    for (const auto& v : found) out << " " << std::hex << v;
    out << " against";
    for (const auto& v : wanted) out << " " << std::hex << v;
  }
  out << std::dec << "\n";
}

// What a map's report says, against the reference's findings.
void compare_report(std::ostringstream& out, const BlockReport& report,
                    const ReferenceFindings& wanted) {
  compare(out, "named files", std::set<std::uint32_t>(report.damaged_files.begin(), report.damaged_files.end()),
          wanted.named);
  compare(out, "cut short", std::set<std::uint32_t>(report.cut_short.begin(), report.cut_short.end()),
          wanted.cut_short);
  compare(out, "claimed twice", report.claims != 0, wanted.claimed_twice);
  compare(out, "free blocks", report.free_blocks, wanted.free_blocks);
  compare(out, "unowned blocks", report.unowned_blocks, wanted.unowned_blocks);
  compare(out, "unowned bytes", report.unowned_bytes, wanted.unowned_bytes);
  compare(out, "bytes past the last block", report.bytes_past_last_block,
          wanted.bytes_past_last_block);
  if (report.notes != wanted.notes) out << "notes differ\n";
}

// Verdicts and bytes as some road gave them.
struct Seen {
  std::map<std::uint32_t, Damage> damaged;
  std::map<std::uint32_t, Bytes> sound_bytes;
};

void compare_seen(std::ostringstream& out, const Seen& seen, const ReferenceFindings& wanted) {
  compare(out, "damaged entries", seen.damaged, wanted.damaged);
  for (const auto& [id, bytes] : wanted.sound_bytes) {
    const auto found = seen.sound_bytes.find(id);
    if (found == seen.sound_bytes.end()) {
      out << "no bytes for " << std::hex << id << std::dec << "\n";
    } else if (found->second != bytes) {
      out << "other bytes for " << std::hex << id << std::dec << "\n";
    }
  }
  if (seen.sound_bytes.size() != wanted.sound_bytes.size()) out << "bytes for a damaged entry\n";
}

// The archive's exact reads, one id after another: by id, and into a buffer.
Seen strict_reads(const brackwater_dat::Archive& archive) {
  Seen seen;
  std::vector<std::uint8_t> buffer;
  for (const auto& entry : archive.directory()) {
    auto read = archive.read(entry.id);
    const bool into = archive.read_into(entry, buffer).has_value();
    if (read.has_value() != into || (into && buffer != read->bytes)) {
      seen.sound_bytes[entry.id] = {};  // the two doors disagree: reported as other bytes
    } else if (read) {
      seen.sound_bytes[entry.id] = std::move(read->bytes);
    }
  }
  return seen;
}

// Its strict reads, and each entry's verdict asked on its own.
Seen reads_and_verdicts(const brackwater_dat::Archive& archive) {
  Seen seen = strict_reads(archive);
  for (const auto& entry : archive.directory()) {
    const brackwater_dat::Verdict verdict = archive.verdict(entry);
    if (!verdict.sound()) seen.damaged[entry.id] = verdict.damage;
  }
  return seen;
}

Seen pass(const brackwater_dat::Archive& archive, brackwater_dat::PassOptions options) {
  Seen seen;
  std::mutex mutex;
  options.gives = brackwater_dat::PassGives::Expanded;
  archive.pass(options, [&](const brackwater_dat::PassEntry& e) {
    const std::lock_guard lock(mutex);
    if (!e.verdict.sound()) seen.damaged[e.entry->id] = e.verdict.damage;
    if (e.verdict.bytes_sound()) seen.sound_bytes[e.entry->id].assign(e.bytes.begin(), e.bytes.end());
  });
  return seen;
}

std::map<std::uint32_t, Damage> damaged_of(const brackwater_dat::ArchiveCheck& check) {
  std::map<std::uint32_t, Damage> out;
  for (const auto& one : check.damaged) out[one.entry->id] = one.damage;
  return out;
}

}  // namespace

std::string differences_from_reference(const Bytes& image, Tried& tried) {
  const auto open = [&]() -> std::optional<brackwater_dat::Archive> {
    auto database = brackwater_dat::DatDatabase::open(memory_file(image));
    if (!database) return std::nullopt;
    return brackwater_dat::Archive(std::move(*database));
  };
  auto first = open();
  if (!first) return {};  // a cut directory: not what these archives try
  const ReferenceFindings wanted = judge_by_reference(image, first->database());
  ++tried.opened;
  if (!wanted.damaged.empty()) ++tried.with_damage;
  for (const auto& [id, damage] : wanted.damaged) ++tried.levels[damage];
  std::ostringstream out;
  std::vector<std::uint32_t> every_id;
  for (const auto& entry : first->directory()) every_id.push_back(entry.id);

  for (unsigned jobs = 1; jobs <= 8; ++jobs) {
    std::ostringstream here;
    auto archive = open();
    // Each entry as the check reads it comes with its own place in id order.
    std::atomic<bool> misplaced = false;
    const auto check = archive->check({.jobs = jobs}, [&](const brackwater_dat::PassEntry& e) {
      if (&archive->directory().begin()[e.index] != e.entry) misplaced = true;
    });
    if (misplaced) here << "an entry read with another entry's place\n";
    compare(here, "damaged entries", damaged_of(check), wanted.damaged);
    compare_report(here, check.blocks, wanted);
    // The check's map and verdicts are the archive's now: its reads and
    // verdicts go by what the check's pass kept.
    compare_seen(here, reads_and_verdicts(*archive), wanted);
    if (!here.str().empty()) out << "check -j " << jobs << ":\n" << here.str();
  }
  for (const unsigned jobs : {1U, 3U, 8U}) {
    std::ostringstream here;
    auto archive = open();
    const BlockReport report = brackwater_dat::check_blocks(archive->database(), jobs);
    compare_report(here, report, wanted);
    compare_seen(here, pass(*archive, {.jobs = jobs, .blocks = &report}), wanted);
    // The pass with the archive's own map, made on its threads.
    auto other = open();
    compare_seen(here, pass(*other, {.jobs = jobs}), wanted);
    // A part of the archive: the map of the whole first.
    auto chosen = open();
    const auto check = chosen->check({.ids = every_id, .jobs = jobs});
    compare(here, "damaged entries (chosen ids)", damaged_of(check), wanted.damaged);
    if (!here.str().empty()) out << "map first, -j " << jobs << ":\n" << here.str();
  }
  {
    std::ostringstream here;
    auto archive = open();
    brackwater_dat::Judge judge(archive->database(), archive->rule());
    Seen seen;
    for (const auto& entry : archive->directory()) {
      const auto& e = judge.read(entry, brackwater_dat::PassGives::Expanded);
      if (!e.verdict.sound()) seen.damaged[entry.id] = e.verdict.damage;
      if (e.verdict.bytes_sound()) seen.sound_bytes[entry.id].assign(e.bytes.begin(), e.bytes.end());
    }
    compare_seen(here, seen, wanted);
    // The pass pulled one entry at a time, on a fresh archive, on the
    // caller's thread and with threads reading ahead: the same entries in
    // the same order.
    std::vector<std::uint32_t> first_order;
    for (const unsigned jobs : {1U, 3U}) {
      auto pulled = open();
      Seen by_cursor;
      std::vector<std::uint32_t> order;
      auto cursor = pulled->cursor({.gives = brackwater_dat::PassGives::Expanded, .jobs = jobs});
      while (const brackwater_dat::PassEntry* e = cursor.next()) {
        if (&pulled->directory().begin()[e->index] != e->entry) here << "a cursor's entry out of place\n";
        order.push_back(e->entry->id);
        if (!e->verdict.sound()) by_cursor.damaged[e->entry->id] = e->verdict.damage;
        if (e->verdict.bytes_sound()) {
          by_cursor.sound_bytes[e->entry->id].assign(e->bytes.begin(), e->bytes.end());
        }
      }
      compare_seen(here, by_cursor, wanted);
      if (jobs == 1) first_order = order;
      if (order != first_order) here << "a cursor on " << jobs << " threads: another order\n";
    }
    // A fresh archive's reads and verdicts, each entry asked on its own.
    auto fresh = open();
    compare_seen(here, reads_and_verdicts(*fresh), wanted);
    if (!here.str().empty()) out << "judge:\n" << here.str();
  }
  {
    // The map made a slice at a time, a file or so a slice, as a page's
    // worker makes it between its answers; then each entry's verdict by it.
    std::ostringstream here;
    auto sliced = open();
    std::size_t slices = 1;
    while (!sliced->map_slice(100)) ++slices;
    if (!sliced->has_blocks()) here << "no map after its last slice\n";
    if (sliced->directory().size() > 8 && slices < 2) here << "the map made in one slice\n";
    compare_report(here, sliced->blocks(), wanted);
    compare_seen(here, reads_and_verdicts(*sliced), wanted);
    if (!here.str().empty()) out << "map in slices:\n" << here.str();
  }
  return out.str();
}

}  // namespace testkit
