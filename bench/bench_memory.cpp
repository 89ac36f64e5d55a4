// What the whole-archive work holds at most, on sparse archives whose entries
// are far larger than the memory a thread should need: one entry of 256 MiB,
// and eight of 64 MiB read on one thread and on four. Each entry is one block
// whose zero pointer makes the rest of its bytes spill past it, so the file
// takes a few KiB on disk. The counter `peak_MiB` is the growth of the
// process's resident peak over the run; the bound is a window a thread.

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

#include "brackwater_dat/archive.hpp"
#include "fixtures.hpp"
#include "testkit/archive_writer.hpp"

namespace {

using brackwater_dat::DatDatabase;

// `count` entries of `size` bytes each, written sparse.
const std::filesystem::path& sparse_archive(std::uint32_t count, std::uint32_t size) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::filesystem::path> made;
  auto& path = made[{count, size}];
  if (!path.empty()) return path;
  testkit::ArchiveWriter writer(1024);
  const std::uint32_t base = 1 << 20;
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (std::uint32_t k = 0; k < count; ++k) {
    entries.push_back({.id = 0x01000000 + k, .offset = base + k * size, .size = size - 8});
  }
  writer.header.root_offset = writer.add_tree(entries);
  path = bench::scratch_dir() /
         ("sparse-" + std::to_string(count) + "x" + std::to_string(size >> 20) + ".dat");
  writer.write_to(path);
  std::filesystem::resize_file(path, std::uint64_t{base} + std::uint64_t{count} * size);
  return path;
}

// The resident set's peak since the last reset, in KiB; a reset sets it to
// the resident set now.
std::int64_t resident_peak_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return 0;
}

// Args: entries, MiB each, jobs.
void CheckLargeEntries(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1) << 20);
  auto database = DatDatabase::open(sparse_archive(count, size));
  if (!database) {
    state.SkipWithError("cannot open the sparse archive");
    return;
  }
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t before = resident_peak_kib(true);
    const auto found = brackwater_dat::check_archive(
        *database, {.jobs = static_cast<unsigned>(state.range(2))});
    if (!found.damaged.empty()) std::abort();  // the entries are sound
    peak = std::max(peak, resident_peak_kib(false) - before);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.SetBytesProcessed(state.iterations() * std::int64_t{count} * size);
}

// An archive of 5-byte blocks, one byte of data each: 3,800 files of 2,000
// blocks, 7.6 million blocks in 38 MB, the most blocks a file of its length
// can hold.
const std::filesystem::path& five_byte_archive() {
  static const std::filesystem::path path = [] {
    testkit::ArchiveWriter writer(5);
    writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
    std::vector<brackwater_dat::DatFileEntry> entries;
    for (std::uint32_t k = 0; k < 3800; ++k) {
      entries.push_back(writer.add_file(0x06000000 + k, testkit::Bytes(2000, static_cast<std::uint8_t>(k))));
    }
    writer.header.root_offset = writer.add_tree(entries);
    const auto out = bench::scratch_dir() / "five-byte-blocks.dat";
    writer.write_to(out);
    return out;
  }();
  return path;
}

// The check's memory a block of the file, on 5-byte blocks: the counter
// `bytes_per_block` is the growth of the resident peak over the run divided
// by the file's blocks. Arg: jobs (0: the map first, then the pass given it,
// the path of a check of chosen ids).
void CheckFiveByteBlocks(benchmark::State& state) {
  auto database = DatDatabase::open(five_byte_archive());
  if (!database) {
    state.SkipWithError("cannot open the 5-byte archive");
    return;
  }
  const double blocks = static_cast<double>(database->file_length()) / 5;
  brackwater_dat::PassOptions options{.jobs = static_cast<unsigned>(std::max<std::int64_t>(1, state.range(0)))};
  if (state.range(0) == 0) {
    options.ids.emplace();
    for (const auto& entry : database->directory()) options.ids->push_back(entry.id);
  }
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t before = resident_peak_kib(true);
    const auto found = brackwater_dat::check_archive(*database, options);
    if (!found.damaged.empty()) std::abort();  // the entries are sound
    peak = std::max(peak, resident_peak_kib(false) - before);
  }
  state.counters["bytes_per_block"] = static_cast<double>(peak) * 1024.0 / blocks;
}

// A million files of one 64-byte block each, every one a compressed stream
// that declares a byte more than it gives: all damaged at the bytes level,
// each with a reason of its own.
const std::filesystem::path& damaged_archive() {
  static const std::filesystem::path path = [] {
    testkit::ArchiveWriter writer(64);
    writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
    std::vector<brackwater_dat::DatFileEntry> entries;
    // Declares 9 bytes; a flag byte of eight literals gives 8.
    const testkit::Bytes stream = {9, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (std::uint32_t k = 0; k < 1'000'000; ++k) {
      entries.push_back(writer.add_file(0x06000000 + k, stream, /*bit_flags=*/1));
    }
    writer.header.root_offset = writer.add_tree(entries);
    const auto out = bench::scratch_dir() / "damaged-1000000.dat";
    writer.write_to(out);
    return out;
  }();
  return path;
}

// What the check holds for each damaged entry: the counter
// `bytes_per_damaged` is the growth of the resident peak over the check,
// beyond that of the same check's pass over the archive (which holds no
// result), divided by the damaged entries. Arg: jobs.
void CheckDamagedEntries(benchmark::State& state) {
  auto database = DatDatabase::open(damaged_archive());
  if (!database) {
    state.SkipWithError("cannot open the damaged archive");
    return;
  }
  const brackwater_dat::PassOptions options{.jobs = static_cast<unsigned>(state.range(0))};
  std::int64_t pass_peak = resident_peak_kib(true);
  const brackwater_dat::Archive archive(std::move(*database));
  (void)archive.blocks();
  archive.pass(options, [](const brackwater_dat::PassEntry&) {});
  pass_peak = resident_peak_kib(false) - pass_peak;
  std::int64_t peak = 0;
  std::size_t damaged = 0;
  for (auto _ : state) {
    auto fresh = DatDatabase::open(damaged_archive());
    const std::int64_t before = resident_peak_kib(true);
    const auto found = brackwater_dat::check_archive(*fresh, options);
    damaged = found.damaged.size();
    peak = std::max(peak, resident_peak_kib(false) - before);
  }
  if (damaged != 1'000'000) std::abort();  // every entry is damaged
  state.counters["bytes_per_damaged"] =
      static_cast<double>(std::max<std::int64_t>(peak - pass_peak, 0)) * 1024.0 /
      static_cast<double>(damaged);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

BENCHMARK(CheckDamagedEntries)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(CheckFiveByteBlocks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(CheckLargeEntries)
    ->Args({1, 256, 1})
    ->Args({8, 64, 1})
    ->Args({8, 64, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
