// Opening (header plus the whole directory walk) and fetching, each beside a
// floor made of the same positional reads into a reused buffer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "brackwater_dat/database.hpp"
#include "fixtures.hpp"

namespace {

using brackwater_dat::DatDatabase;

std::vector<bench::Read> reads_of_open(const std::filesystem::path& path) {
  std::vector<bench::Read> log;
  auto file = brackwater_dat::open_read_only(path);
  auto database = DatDatabase::open(std::make_unique<bench::RecordingFile>(std::move(*file), log));
  if (!database) std::abort();
  return log;
}

std::vector<bench::Read> reads_of_fetch(const std::filesystem::path& path) {
  std::vector<bench::Read> log;
  auto file = brackwater_dat::open_read_only(path);
  auto database = DatDatabase::open(std::make_unique<bench::RecordingFile>(std::move(*file), log));
  if (!database) std::abort();
  log.clear();
  if (!database->get_file(0x06000001)) std::abort();
  return log;
}

// The reads replayed on a plain descriptor into one reused buffer.
void replay(benchmark::State& state, const std::filesystem::path& path,
            const std::vector<bench::Read>& reads) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t longest = 0;
  for (const bench::Read& read : reads) longest = std::max(longest, read.length);
  std::vector<std::uint8_t> buffer(longest);
  for (auto _ : state) {
    for (const bench::Read& read : reads) {
      if (::pread(fd, buffer.data(), read.length, static_cast<off_t>(read.offset)) < 0)
        std::abort();
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
}

void Open(benchmark::State& state) {
  const auto& path = bench::directory_archive(static_cast<std::size_t>(state.range(0)));
  const auto reads = reads_of_open(path);
  std::size_t heap = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const std::size_t before = bench::heap_in_use();
    auto database = DatDatabase::open(path);
    heap = bench::heap_in_use() - before;
    entries = database->directory().size();
    benchmark::DoNotOptimize(database);
  }
  // Every node's first read starts with its first block: whole (4 + 1020
  // bytes), or with the block after it (2048 bytes, 4 + 1716 of them needed).
  const auto nodes = std::count_if(reads.begin(), reads.end(), [](const bench::Read& r) {
    return r.length == 1024 || r.length == 4 + 1716 + 4;
  });
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["heap_bytes_per_entry"] = static_cast<double>(heap) / static_cast<double>(entries);
}

// The floor reads every block an open visits with one pread a block, as a
// reader without read-ahead must: a read of an open that covers several blocks
// counts as one read per block here.
void OpenFloor(benchmark::State& state) {
  const auto& path = bench::directory_archive(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kBlock = 1024;
  std::vector<bench::Read> per_block;
  for (const bench::Read& read : reads_of_open(path)) {
    for (std::size_t at = 0; at < read.length; at += kBlock) {
      per_block.push_back({read.offset + at, std::min(kBlock, read.length - at)});
    }
  }
  replay(state, path, per_block);
}

void OpenMapped(benchmark::State& state) {
  const auto& path = bench::directory_archive(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto database = DatDatabase::open(path, {.mapped = true});
    if (!database) std::abort();
    benchmark::DoNotOptimize(database);
  }
}

// The blocks an open visits, copied out of a fresh mapping of the file.
void OpenMappedFloor(benchmark::State& state) {
  const auto& path = bench::directory_archive(static_cast<std::size_t>(state.range(0)));
  const auto reads = reads_of_open(path);
  const auto length = static_cast<std::size_t>(std::filesystem::file_size(path));
  std::vector<std::uint8_t> buffer(1 << 16);
  for (auto _ : state) {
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
  auto database = DatDatabase::open(bench::fetch_archive(size), {.mapped = true});
  if (!database || !database->get_file(0x06000001)) std::abort();  // warm
  for (auto _ : state) {
    auto bytes = database->get_file(0x06000001);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void GetFile(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto database = DatDatabase::open(bench::fetch_archive(size));
  for (auto _ : state) {
    auto bytes = database->get_file(0x06000001);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void GetFileFloor(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto& path = bench::fetch_archive(size);
  replay(state, path, reads_of_fetch(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(Open)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenFloor)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenMapped)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenMappedFloor)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GetFileMapped)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetFile)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetFileFloor)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

namespace {

// The directory index alone: indexing the entries of an open (a copy of them), without I/O.
void DirectoryInsert(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<brackwater_dat::DatFileEntry> entries(count);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < count; ++i)
    entries[i].id = 0x01000000u + static_cast<std::uint32_t>(i) * 3;
  std::shuffle(entries.begin(), entries.end(), random);
  for (auto _ : state) {
    brackwater_dat::Directory directory(entries);
    benchmark::DoNotOptimize(directory);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

}  // namespace

BENCHMARK(DirectoryInsert)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
