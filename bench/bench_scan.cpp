// Reading every file of an archive: with the buffer overload on one and two
// threads, beside a floor made of the same positional reads into one buffer
// plus the same decompression; and one file into a reused buffer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "../crates/brackwater-dat/src/lrs.hpp"
#include "brackwater_dat/database.hpp"
#include "fixtures.hpp"

namespace {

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
  auto database = DatDatabase::open(bench::scan_archive(kScanEntries));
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

// The same reads on a plain descriptor into one buffer, and each compressed
// file's stored bytes (fetched beforehand) expanded in one reused buffer.
void ScanFloor(benchmark::State& state) {
  const auto& path = bench::scan_archive(kScanEntries);
  std::vector<bench::Read> reads;
  std::vector<std::vector<std::uint8_t>> streams;
  {
    auto file = brackwater_dat::open_read_only(path);
    auto database =
        DatDatabase::open(std::make_unique<bench::RecordingFile>(std::move(*file), reads));
    if (!database) std::abort();
    reads.clear();
    for (const DatFileEntry& entry : entries_of(*database)) {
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

void GetFileReuse(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto database = DatDatabase::open(bench::fetch_archive(size));
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    if (!database->get_file(0x06000001, buffer)) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(Scan)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScanFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetFileReuse)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
