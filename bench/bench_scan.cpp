// Reading every file of an archive: with the buffer overload on one and two
// threads, beside a floor of one `pread` a block into one buffer plus the same
// decompression; and one file into a reused buffer. Both block layouts.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "../crates/brackwater-dat/src/lrs.hpp"
#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/archive_pass.hpp"
#include "brackwater_dat/database.hpp"
#include "fixtures.hpp"

namespace {

using bench::Layout;
using brackwater_dat::DatDatabase;
using brackwater_dat::DatFileEntry;

constexpr std::size_t kScanEntries = 100'000;

std::vector<DatFileEntry> entries_of(const DatDatabase& database) {
  return {database.directory().begin(), database.directory().end()};
}

// Every file read with get_file(id, buffer), the entries split among `jobs`
// threads that share the handle.
void Scan(benchmark::State& state) {
  const auto jobs = static_cast<unsigned>(state.range(0));
  auto database =
      DatDatabase::open(bench::scan_archive(kScanEntries, static_cast<Layout>(state.range(1))));
  if (!database) std::abort();
  const auto entries = entries_of(*database);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> read(jobs);
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < jobs; ++t) {
      threads.emplace_back([&, t] {
        std::vector<std::uint8_t> buffer;
        for (std::size_t i = t; i < entries.size(); i += jobs) {
          if (!database->get_file(entries[i].id, buffer)) std::abort();
          read[t] += buffer.size();
        }
      });
    }
    threads.clear();
    bytes = 0;
    for (const auto n : read) bytes += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["entries"] = static_cast<double>(entries.size());
}

// Every block of every file read on a plain descriptor into one buffer, one
// `pread` a block, and each compressed file's stored bytes (fetched
// beforehand) expanded in one reused buffer.
void ScanFloor(benchmark::State& state) {
  const auto& path = bench::scan_archive(kScanEntries, static_cast<Layout>(state.range(0)));
  std::vector<bench::Read> reads;
  std::vector<std::vector<std::uint8_t>> streams;
  {
    auto database = DatDatabase::open(path);
    if (!database) std::abort();
    for (const DatFileEntry& entry : entries_of(*database)) {
      bench::append_block_reads(*database, entry.offset, entry.size, reads);
      auto stored = database->read_file_data(entry.offset, entry.size);
      if (!stored) std::abort();
      if (entry.is_compressed()) streams.push_back(std::move(*stored));
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<std::uint8_t> expanded;
  for (auto _ : state) {
    for (const bench::Read& read : reads) {
      if (::pread(fd, buffer.data(), read.length, static_cast<off_t>(read.offset)) < 0)
        std::abort();
    }
    for (const auto& stream : streams) {
      expanded.assign(stream.begin(), stream.end());
      brackwater_dat::detail::expand_lrs_in_place(expanded);
      benchmark::DoNotOptimize(expanded.data());
    }
  }
  ::close(fd);
}

// `check` on one thread: the pass over every entry alone (arg 2 = 0), the
// block map then the pass given it, as `check` runs them (1), and the map
// alone (2). The map should cost at most a tenth more. Args: entries, map,
// layout.
void CheckArchive(benchmark::State& state) {
  auto database = DatDatabase::open(bench::scan_archive(static_cast<std::size_t>(state.range(0)),
                                                        static_cast<Layout>(state.range(2))));
  if (!database) std::abort();
  const auto with_map = state.range(1);
  std::size_t damaged = 0;
  // The pass alone is the archive's, its block map made on the first run and kept.
  const brackwater_dat::Archive archive(std::move(*database));
  for (auto _ : state) {
    if (with_map == 2) {
      damaged = brackwater_dat::check_blocks(archive.database()).damaged_files.size();
    } else if (with_map == 1) {
      damaged = brackwater_dat::check_archive(archive.database()).damaged.size();
    } else {
      damaged = archive.pass({}, [](const auto&) {}).damaged;
    }
  }
  if (damaged != 0) std::abort();  // the bench archives are sound
  state.counters["entries"] = static_cast<double>(state.range(0));
}

// As CheckArchive, on an archive given by path. Arg: map.
void CheckArchiveAt(benchmark::State& state, const std::string& path) {
  auto database = DatDatabase::open(path);
  if (!database) {
    state.SkipWithError("cannot open BRACKWATER_CHECK_ARCHIVE");
    return;
  }
  std::size_t damaged = 0;
  const brackwater_dat::Archive archive(std::move(*database));
  for (auto _ : state) {
    if (state.range(0) == 2) {
      damaged = brackwater_dat::check_blocks(archive.database()).damaged_files.size();
    } else if (state.range(0) == 1) {
      damaged = brackwater_dat::check_archive(archive.database()).damaged.size();
    } else {
      damaged = archive.pass({}, [](const auto&) {}).damaged;
    }
  }
  state.counters["entries"] = static_cast<double>(archive.directory().size());
  state.counters["damaged"] = static_cast<double>(damaged);
}

void GetFileReuse(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto database =
      DatDatabase::open(bench::fetch_archive(size, static_cast<Layout>(state.range(1))));
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    if (!database->get_file(0x06000001, buffer)) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(Scan)->ArgsProduct({{1, 2}, {0, 1, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScanFloor)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CheckArchive)
    ->ArgsProduct({{100'000}, {0, 1, 2}, {0, 1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GetFileReuse)
    ->ArgsProduct({{1 << 10, 64 << 10, 4 << 20}, {0, 1, 3}})
    ->Unit(benchmark::kMicrosecond);

void bench::register_check_archive_at() {
  const char* path = std::getenv("BRACKWATER_CHECK_ARCHIVE");
  if (path == nullptr) return;
  benchmark::RegisterBenchmark("CheckArchiveAt", CheckArchiveAt, std::string(path))
      ->DenseRange(0, 2)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
