// Runs the benchmarks with repetitions and prints, after Google Benchmark's own
// report, the ratios the targets are stated in (medians side by side).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "fixtures.hpp"

namespace {

// One benchmark's median, held in nanoseconds whatever unit it was reported in, so that any two
// can be divided directly.
struct Median {
  double real_ns = 0;
  std::map<std::string, double> counters;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual report, then only collects: a ratio needs results that arrive in different
  // calls, so the dividing waits for `Finalize`. The library makes a "median" aggregate only from
  // repeated runs; without repetitions nothing is stored and no ratio is printed.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      // `run_name` lacks the "_median" suffix of the printed name, so the keys are the plain names
      // that `Finalize` looks up.
      Median& m = medians_[run.run_name.str()];
      // The adjusted time is per iteration in the run's own unit: 2.5 in milliseconds is stored as
      // 2.5e6.
      m.real_ns = run.GetAdjustedRealTime() * multiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
    }
  }

  // Runs after the last report, when every median is in. A line is printed only if the medians it
  // divides were found, so a filtered run gives a shorter list. Counters are read with `at`, which
  // throws on a missing name, so those benchmarks must set them.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios of medians (target in brackets):\n");
    if (const auto pread = get("PreadBlock")) {
      std::printf("  one pread of a cached 1 KiB block: %.0f ns (the unit of every floor)\n",
                  pread->real_ns);
    }
    static const char* const kLayouts[] = {"contiguous", "scattered", "realistic", "random"};
    // The index is both the layout argument in the benchmark names and the position in `kLayouts`,
    // so the two orders must agree: "/2" is printed as "realistic".
    for (int layout = 0; layout < 4; ++layout) {
      const std::string l = "/" + std::to_string(layout);
      std::printf(" %s blocks:\n", kLayouts[layout]);
      for (const char* n : {"10000", "100000", "1000000"}) {
        const auto open = get(std::string("Open/") + n + l);
        const auto floor = get(std::string("OpenFloor/") + n + l);
        if (!open || !floor) continue;
        std::printf(
            "  open %-8s %5.2fx floor [<= 1.25]  %8.3f vs %8.3f ms, %7.1f ns/node, %5.1f ns/entry, "
            "%5.1f heap bytes/entry\n",
            n, open->real_ns / floor->real_ns, open->real_ns / 1e6, floor->real_ns / 1e6,
            open->real_ns / open->counters.at("nodes"),
            open->real_ns / open->counters.at("entries"),
            open->counters.at("heap_bytes_per_entry"));
      }
      const auto small = get("Open/10000" + l);
      const auto large = get("Open/1000000" + l);
      if (small && large) {
        // Dividing by the nodes takes out the archive's size: 400 ns per node at 1M against 320 at
        // 10k prints 1.25x, and a cost that grows only in step with the nodes prints 1.00x.
        std::printf(
            "  open 1M vs 10k: %5.2fx time per node, %5.2fx bytes per entry [<= 1.5 each]\n",
            (large->real_ns / large->counters.at("nodes")) /
                (small->real_ns / small->counters.at("nodes")),
            large->counters.at("heap_bytes_per_entry") /
                small->counters.at("heap_bytes_per_entry"));
      }
      for (const char* n : {"10000", "100000", "1000000"}) {
        const auto mapped = get(std::string("OpenMapped/") + n + l);
        const auto floor = get(std::string("OpenMappedFloor/") + n + l);
        const auto pread_floor = get(std::string("OpenFloor/") + n + l);
        if (!mapped || !floor || !pread_floor) continue;
        std::printf(
            "  open mapped %-8s %5.2fx mapped floor [<= 3] (%.3f vs %.3f ms), %5.2fx the pread "
            "floor\n",
            n, mapped->real_ns / floor->real_ns, mapped->real_ns / 1e6, floor->real_ns / 1e6,
            mapped->real_ns / pread_floor->real_ns);
      }
      for (const char* n : {"1024", "65536", "4194304"}) {
        // Every line for this size divides by the floor, so its absence skips them all, while the
        // three ways of reading are each optional.
        const auto floor = get(std::string("GetFileFloor/") + n + l);
        const auto fetch = get(std::string("GetFile/") + n + l);
        const auto reuse = get(std::string("GetFileReuse/") + n + l);
        const auto mapped = get(std::string("GetFileMapped/") + n + l);
        if (!floor) continue;
        if (fetch) {
          // Throughput is the inverse of time, so the floor's time is on top: 90 us for the floor
          // against 100 us for the fetch gives 0.90x, and higher is better.
          std::printf(
              "  get_file %-8s %5.2fx floor throughput [>= 0.9]  (%.2f vs %.2f us, %.0f preads)\n",
              n, floor->real_ns / fetch->real_ns, fetch->real_ns / 1e3, floor->real_ns / 1e3,
              floor->counters.at("preads"));
        }
        if (reuse) {
          std::printf("  get_file into a buffer %-8s %5.2fx floor throughput [>= 0.9]\n", n,
                      floor->real_ns / reuse->real_ns);
        }
        if (mapped) {
          std::printf("  get_file mapped %-8s %5.2fx the pread floor's throughput\n", n,
                      floor->real_ns / mapped->real_ns);
        }
      }
      // The library appends "/real_time" to the names of benchmarks measured by wall clock. The
      // suffix must be part of the lookup, or the median is not found and its line silently
      // disappears.
      const auto scan1 = get("Scan/1" + l + "/real_time");
      const auto scan2 = get("Scan/2" + l + "/real_time");
      const auto scan_floor = get("ScanFloor" + l + "/real_time");
      if (scan1 && scan_floor) {
        std::printf("  scan 1 thread %5.2fx floor throughput [>= 0.9]  (%.1f vs %.1f ms)\n",
                    scan_floor->real_ns / scan1->real_ns, scan1->real_ns / 1e6,
                    scan_floor->real_ns / 1e6);
      }
      if (scan1 && scan2) {
        std::printf("  scan 2 threads %5.2fx 1 thread [>= 1.8 on 2 cores]\n",
                    scan1->real_ns / scan2->real_ns);
      }
      // The argument before the layout picks the work: 0 the pass alone, 1 the pass with the block
      // map, 2 the map alone. The last is optional and prints as 0.0 when it was not run.
      const auto pass = get("CheckArchive/100000/0" + l + "/real_time");
      const auto check = get("CheckArchive/100000/1" + l + "/real_time");
      const auto map = get("CheckArchive/100000/2" + l + "/real_time");
      if (pass && check) {
        std::printf(
            "  check 100k with the block map %5.2fx the pass alone [<= 1.1]  (%.1f vs %.1f "
            "ms; the map alone %.1f ms)\n",
            check->real_ns / pass->real_ns, check->real_ns / 1e6, pass->real_ns / 1e6,
            map ? map->real_ns / 1e6 : 0.0);
      }
      const auto copy = get("CopyFloor/" + std::to_string(layout) + "/real_time");
      for (const char* job : {"Repair", "Patch"}) {
        const auto mended = get(std::string(job) + "/" + std::to_string(layout) + "/real_time");
        if (!copy || !mended) continue;
        // Time over time here, so lower is better, unlike the throughput lines above.
        std::printf("  %-6s 100k %5.2fx a copy flushed to the disk [<= 3]  (%.1f vs %.1f ms)\n",
                    job, mended->real_ns / copy->real_ns, mended->real_ns / 1e6,
                    copy->real_ns / 1e6);
      }
    }
    const auto pass_at = get("CheckArchiveAt/0/real_time");
    const auto check_at = get("CheckArchiveAt/1/real_time");
    const auto map_at = get("CheckArchiveAt/2/real_time");
    if (pass_at && check_at) {
      std::printf(
          "  check of BRACKWATER_CHECK_ARCHIVE (%.0f entries) with the block map %5.2fx "
          "the pass alone [<= 1.1]  (%.1f vs %.1f ms; the map alone %.1f ms)\n",
          check_at->counters.at("entries"), check_at->real_ns / pass_at->real_ns,
          check_at->real_ns / 1e6, pass_at->real_ns / 1e6, map_at ? map_at->real_ns / 1e6 : 0.0);
    }
    static const char* const kInputs[] = {"text", "binary", "repetitive"};
    // Indexed like `kInputs`. Targets are only printed as text beside the ratios; nothing compares
    // them, and a missed one does not change the exit code.
    static const char* const kLrsTargets[] = {">= 7.5", ">= 3.5", ">= 1.8"};
    for (int i = 0; i < 3; ++i) {
      const auto lrs = get("Lrs/" + std::to_string(i));
      const auto zlib = get("Zlib/" + std::to_string(i));
      const auto lz4 = get("Lz4/" + std::to_string(i));
      if (!lrs || !zlib || !lz4) continue;
      // One MiB in decimal megabytes, 1.048576, so the rate holds only while one iteration handles
      // 1 MiB: at 2,000,000 ns it prints 524 MB/s.
      const double mb = (1 << 20) / 1e6;
      std::printf("  lrs %-10s %7.0f MB/s: %5.2fx zlib [%s], %5.2fx lz4\n", kInputs[i],
                  mb / (lrs->real_ns * 1e-9), zlib->real_ns / lrs->real_ns, kLrsTargets[i],
                  lz4->real_ns / lrs->real_ns);
    }
    const auto decode = get("DidMapperDecode");
    const auto floor = get("DidMapperFloor");
    if (decode && floor) {
      // The 100'000 must equal the entries one iteration decodes: at 500,000 ns that makes 200 M
      // entries/s.
      std::printf("  did mapper %5.2fx floor [<= 2], %5.1f M entries/s\n",
                  decode->real_ns / floor->real_ns, 100'000 / (decode->real_ns * 1e-9) / 1e6);
    }
  }

 private:
  // Nanoseconds in one `unit`; the default case is nanoseconds themselves.
  static double multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  // Null when the benchmark was filtered out or gave no median. The pointer stays good throughout
  // `Finalize`, which adds nothing to the map.
  const Median* get(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? nullptr : &it->second;
  }

  std::map<std::string, Median> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, which covers only what is registered by then.
  bench::register_check_archive_at();
  benchmark::Initialize(&argc, argv);
  // `Initialize` has removed the flags it knows from `argv`; anything left over, such as a
  // mistyped flag, ends the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
