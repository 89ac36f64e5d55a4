// The whole-archive check of an archive made of the input bytes must give one
// answer: with 1 job and with 3 (each thread's stretch replayed into one map),
// and by the other path, the map made first (on 1 thread and on 3) and the
// pass given it (the path a check of chosen ids takes). Any difference in the damaged ids, their
// levels and reasons, the claims, the misplaced entries or the notes aborts.

#include <cstdlib>
#include <string>
#include <vector>

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/memory_file.hpp"

namespace {

using namespace brackwater_dat;

std::vector<std::string> findings(const ArchiveCheck& found) {
  std::vector<std::string> out{std::to_string(found.entries) + " entries"};
  for (const auto& one : found.damaged) {
    out.push_back(utils::hex8(one.entry->id) + " " + std::string(to_string(one.damage)) +
                  " " + one.reason);
  }
  // A count or a list of texts, as both serialisers give their fields.
  const auto field = [&](const char* name, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::uint64_t>) {
      out.push_back(std::string(name) + " " + std::to_string(value));
    } else {
      for (const std::string& text : value) out.push_back(std::string(name) + ": " + text);
    }
  };
  const BlockReport& r = found.blocks;
  r.for_each_field(field);
  for (const auto id : r.cut_short) out.push_back("cut short " + utils::hex8(id));
  for_each_directory_field(r, found.directory, found.record_notes, field);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testkit::Bytes bytes(data, data + size);
  // A handle for each path, so that none uses a map another path made.
  auto first = DatDatabase::open(testkit::memory_file(bytes));
  if (!first || first->header().block_size < 5) return 0;
  auto second = DatDatabase::open(testkit::memory_file(bytes));
  auto third = DatDatabase::open(testkit::memory_file(bytes));
  auto fourth = DatDatabase::open(testkit::memory_file(bytes));
  if (!second || !third || !fourth) std::abort();  // the same bytes opened once

  PassOptions every_id;
  every_id.ids.emplace();
  for (const DatFileEntry& entry : first->directory()) every_id.ids->push_back(entry.id);
  const auto map_first = findings(check_archive(*first, every_id));
  if (findings(check_archive(*second, {.jobs = 1})) != map_first) std::abort();
  if (findings(check_archive(*third, {.jobs = 3})) != map_first) std::abort();
  // The map made first on 3 threads, each walking a stretch's chains.
  every_id.jobs = 3;
  if (findings(check_archive(*fourth, every_id)) != map_first) std::abort();
  return 0;
}
