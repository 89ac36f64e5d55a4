// Opening (header plus the whole directory walk) and fetching one file, on
// archives whose blocks lie one after another and on archives whose blocks are
// scattered, each beside a floor of one `pread` a block into a reused buffer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "brackwater_dat/database.hpp"
#include "fixtures.hpp"

namespace {

using bench::Layout;
using brackwater_dat::DatDatabase;

// The layout is the second benchmark argument, after the entry count or file size, and its number
// is cast unchecked, so the argument lists below must stay within Layout's values.
Layout layout_of(const benchmark::State& state) {
  return static_cast<Layout>(state.range(1));
}

// Follows the chain once, before any timing, so the replay pays only for the reads. The database
// is local and closed on return, since the offsets and lengths are all the caller needs.
std::vector<bench::Read> block_reads_of_fetch(const std::filesystem::path& path) {
  auto database = DatDatabase::open(path);
  if (!database) std::abort();
  const auto* entry = database->directory().find(0x06000001);
  std::vector<bench::Read> reads;
  bench::append_block_reads(*database, entry->offset, entry->size, reads);
  return reads;
}

// The reads replayed on a plain descriptor into one reused buffer.
void replay(benchmark::State& state, const std::filesystem::path& path,
            const std::vector<bench::Read>& reads) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t longest = 0;
  // Sized for the longest read, so one buffer serves the whole list and no allocation falls inside
  // the timed loop.
  for (const bench::Read& read : reads) longest = std::max(longest, read.length);
  std::vector<std::uint8_t> buffer(longest);
  for (auto _ : state) {
    for (const bench::Read& read : reads) {
      if (::pread(fd, buffer.data(), read.length, static_cast<off_t>(read.offset)) < 0)
        std::abort();
    }
    // Makes the compiler treat the buffer as observed, so the reads' results count as used.
    benchmark::ClobberMemory();
  }
  ::close(fd);
  // The reads of one iteration, not a total over the run.
  state.counters["preads"] = static_cast<double>(reads.size());
}

// What one `pread` of a cached 1 KiB block costs here: the unit every floor
// is made of. The blocks are a 10k-entry archive's directory nodes, in turn.
void PreadBlock(benchmark::State& state) {
  const auto& path = bench::directory_archive(10'000, Layout::Scattered);
  std::vector<bench::Read> reads = bench::block_reads_of_open(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::array<std::uint8_t, 1024> buffer;
  std::size_t at = 0;
  for (auto _ : state) {
    const bench::Read& read = reads[at];
    if (::pread(fd, buffer.data(), 1024, static_cast<off_t>(read.offset)) < 0) std::abort();
    // Steps through the blocks and wraps at the end: with three reads the indexes go 0, 1, 2, 0.
    // One iteration is therefore one pread, unlike replay, where it is the whole list.
    at = at + 1 == reads.size() ? 0 : at + 1;
    benchmark::ClobberMemory();
  }
  ::close(fd);
}

void Open(benchmark::State& state) {
  const auto& path =
      bench::directory_archive(static_cast<std::size_t>(state.range(0)), layout_of(state));
  std::size_t heap = 0;
  std::size_t entries = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    // The previous iteration's database is already destroyed here, so the difference taken after
    // opening covers this one alone.
    const std::size_t before = bench::heap_in_use();
    auto database = DatDatabase::open(path);
    heap = bench::heap_in_use() - before;
    // Read while the database is still alive; the counters are set after the loop, when it is
    // gone.
    entries = database->directory().size();
    nodes = database->directory_nodes().size();
    benchmark::DoNotOptimize(database);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["heap_bytes_per_entry"] = static_cast<double>(heap) / static_cast<double>(entries);
}

// Every block of every directory node, one `pread` a block, as a reader
// without read-ahead must.
void OpenFloor(benchmark::State& state) {
  const auto& path =
      bench::directory_archive(static_cast<std::size_t>(state.range(0)), layout_of(state));
  // The node blocks are found by opening the archive here, outside the timed loop, which then
  // holds nothing but preads.
  replay(state, path, bench::block_reads_of_open(path));
}

void OpenMapped(benchmark::State& state) {
  const auto& path =
      bench::directory_archive(static_cast<std::size_t>(state.range(0)), layout_of(state));
  for (auto _ : state) {
    // The database is destroyed at the end of each iteration, so releasing it is timed along with
    // opening it, as in the floor below.
    auto database = DatDatabase::open(path, {.mapped = true});
    if (!database) std::abort();
    benchmark::DoNotOptimize(database);
  }
}

// The same blocks copied out of a fresh mapping of the file.
void OpenMappedFloor(benchmark::State& state) {
  const auto& path =
      bench::directory_archive(static_cast<std::size_t>(state.range(0)), layout_of(state));
  const auto reads = bench::block_reads_of_open(path);
  const auto length = static_cast<std::size_t>(std::filesystem::file_size(path));
  // 64 KiB is ample, since these archives have 1024-byte blocks and a read covers at most one
  // block with its pointer.
  std::vector<std::uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    // Opening, mapping and unmapping stay inside the loop so that every iteration starts with a
    // new mapping and pays its page faults again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) std::abort();
    const auto* bytes = static_cast<const std::uint8_t*>(mapped);
    for (const bench::Read& read : reads)
      std::memcpy(buffer.data(), bytes + read.offset, read.length);
    benchmark::ClobberMemory();
    ::munmap(mapped, length);
    ::close(fd);
  }
}

void GetFileMapped(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto database = DatDatabase::open(bench::fetch_archive(size, layout_of(state)), {.mapped = true});
  // This first fetch touches the file's pages through the mapping that the loop reuses, so their
  // first faults are left out of the timing.
  if (!database || !database->get_file(0x06000001)) std::abort();  // warm
  for (auto _ : state) {
    auto bytes = database->get_file(0x06000001);
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the file's own bytes and leaves out block pointers, so the rate compares directly with
  // GetFile and GetFileFloor.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void GetFile(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto database = DatDatabase::open(bench::fetch_archive(size, layout_of(state)));
  for (auto _ : state) {
    // This overload hands back a new result each time, so making and destroying it is part of the
    // measured cost.
    auto bytes = database->get_file(0x06000001);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void GetFileFloor(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto& path = bench::fetch_archive(size, layout_of(state));
  // For a 1 KiB file the list holds two reads: 1024 bytes for the first block (pointer and 1020
  // data bytes), then 8 for the pointer and the last 4.
  replay(state, path, block_reads_of_fetch(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Twelve runs: three entry counts by all four layouts. The order of the lists matters, as the
// benchmarks read the count from range(0) and the layout from range(1).
void OpenSizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
}
// Sizes of 1 KiB, 64 KiB and 4 MiB. Layout 2 is left out because Realistic is meant for directory
// archives only.
void FetchSizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1 << 10, 64 << 10, 4 << 20}, {0, 1, 3}})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(PreadBlock);
BENCHMARK(Open)->Apply(OpenSizes);
BENCHMARK(OpenFloor)->Apply(OpenSizes);
BENCHMARK(OpenMapped)->Apply(OpenSizes);
BENCHMARK(OpenMappedFloor)->Apply(OpenSizes);
BENCHMARK(GetFileMapped)->Apply(FetchSizes);
BENCHMARK(GetFile)->Apply(FetchSizes);
BENCHMARK(GetFileFloor)->Apply(FetchSizes);
