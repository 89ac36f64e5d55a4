// repair and patch of the 100k scan archives (every layout) beside their
// floor: the file copied and flushed to the disk, as `cp` then `sync` does.
// Args: layout.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/mending.hpp"
#include "fixtures.hpp"

namespace {

using bench::Layout;
constexpr std::size_t kEntries = 100'000;

const std::filesystem::path& source_of(const benchmark::State& state) {
  return bench::scan_archive(kEntries, static_cast<Layout>(state.range(0)));
}

std::filesystem::path destination() { return bench::scratch_dir() / "mended.dat"; }

// The file read and written 1 MiB at a time, then flushed to the disk.
void CopyFloor(benchmark::State& state) {
  const std::filesystem::path& from = source_of(state);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(destination().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::abort();
    }
    if (::fsync(out) != 0) std::abort();
    ::close(in);
    ::close(out);
  }
}

// The source opened once; each run writes (and flushes) a new archive.
void Repair(benchmark::State& state) {
  auto archive = brackwater_dat::Archive::open(source_of(state));
  if (!archive) std::abort();
  for (auto _ : state) {
    if (!brackwater_dat::writer::repair(*archive, destination(), {.force = true})) std::abort();
  }
}

void Patch(benchmark::State& state) {
  auto archive = brackwater_dat::Archive::open(source_of(state));
  if (!archive) std::abort();
  const std::uint32_t first = archive->directory().begin()->id;
  for (auto _ : state) {
    if (!brackwater_dat::writer::patch(*archive, destination(),
                                       {.remove = {first}, .force = true})) {
      std::abort();
    }
  }
}

}  // namespace

BENCHMARK(CopyFloor)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Repair)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Patch)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
