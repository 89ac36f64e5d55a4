// One handle shared by many threads: every const member may be called from
// any number of threads at once. Run under ThreadSanitizer by `make tsan`.

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "brackwater_dat/fan_out.hpp"
#include "helpers.hpp"
#include "brackwater_dat/archive.hpp"
#include "testkit/chain_archive.hpp"
#include "testkit/lrs_encoder.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using testkit::Bytes;

namespace {

// No entry is written under this id, so looking it up fails with NotFound. The next two ids do
// have entries, and their failures come later, when the bytes are read or expanded. All three lie
// above the last readable id, 0x06000000 + 599 * 7 = 0x06001061.
constexpr std::uint32_t kMissing = 0x0F0F0F0F;
constexpr std::uint32_t kPastTheEnd = 0x0E000001;
constexpr std::uint32_t kDamagedStream = 0x0E000002;

// Stored and compressed files of many sizes, and three that fail to read.
Bytes shared_archive(std::vector<std::uint32_t>& ids) {
  // Small blocks of 256 bytes spread most files over several blocks, so a read has a chain to
  // follow and not just one block.
  testkit::ArchiveWriter writer(256);
  std::vector<DatFileEntry> entries;
  std::mt19937_64 random(11);
  for (std::uint32_t i = 0; i < 600; ++i) {
    const std::uint32_t id = 0x06000000 + i * 7;
    // The length is drawn from `random`, the bytes from the seed `i`, so every run builds the same
    // image. Files 0, 50, 100 and so on may reach 39,999 bytes, the others 2,999, and a length of
    // zero may be drawn too.
    Bytes content = test::random_bytes(random() % (i % 50 == 0 ? 40000 : 3000), i);
    // Half a file of one repeated byte gives the compressor something to shorten. Multiples of 3
    // are both odd and even, so stored files get such runs as well.
    if (i % 3 == 0) std::fill(content.begin(), content.begin() + content.size() / 2, 'z');
    entries.push_back(i % 2 ? writer.add_file(id, testkit::compress_lrs(content), 1)
                            : writer.add_file(id, content));
    // `ids` takes the readable files and leaves out the two broken entries added below. Callers
    // rely on that: they expect each id in it to read, and count two entries more in the whole
    // directory.
    ids.push_back(id);
  }
  // The entry is well formed, but its offset lies far beyond the image. The directory therefore
  // loads and finds the id, and the failure appears when the file's bytes are asked for.
  entries.push_back(test::entry(kPastTheEnd, 0x7FFFFF00, 100));
  entries.push_back(writer.add_file(kDamagedStream, testkit::from_hex("64 00 00 00 00 61 62"), 1));
  writer.header.root_offset = writer.add_tree(entries);
  return writer.finish();
}

std::expected<DatDatabase, DatError> open_from(const std::string& where, const Bytes& image,
                                               const test::TempDir& dir) {
  // The prefix matches both disk cases, while `mapped` is set by comparing the whole string.
  // Rewording a case in the caller's list can thus silently turn mapping off or send the case to
  // the memory branch.
  if (where.starts_with("on disk")) {
    test::write_file(dir / "shared.dat", image);
    return DatDatabase::open(dir / "shared.dat", {.mapped = where == "on disk, mapped"});
  }
  return test::open_image(image, {.interrupt_every_other_read = true, .one_byte_at_a_time = true});
}

}  // namespace

TEST_CASE(
    "concurrent reads: four threads on one handle get what one thread gets, while a fifth "
    "meets failures",
    "[concurrency]") {
  std::vector<std::uint32_t> ids;
  const Bytes image = shared_archive(ids);
  test::TempDir dir;
  for (const std::string where :
       {"on disk", "on disk, mapped", "in memory, with interrupted and short reads"}) {
    INFO(where);
    const auto database = open_from(where, image, dir);
    REQUIRE(database.has_value());
    std::vector<Bytes> expected;
    // The expected bytes are read through the same handle before a thread starts. After that the
    // vector is not changed, so the readers can share it without a lock.
    for (const std::uint32_t id : ids) expected.push_back(*database->get_file(id));

    // The workers count and do not assert. The checks run on the test's own thread, once the joins
    // have made the totals final.
    std::atomic<std::size_t> mismatches = 0;
    std::atomic<bool> readers_done = false;
    std::vector<std::jthread> readers;
    for (unsigned t = 0; t < 4; ++t) {
      readers.emplace_back([&, t] {
        std::vector<std::size_t> order(ids.size());
        std::iota(order.begin(), order.end(), 0);
        // Seeding with `t` gives each thread its own order, the same in every run, so the threads
        // meet on different files at different moments.
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        // One buffer serves all of a thread's reads, so bytes left from a longer file would show
        // up as a mismatch in a shorter one.
        std::vector<std::uint8_t> buffer;
        for (const std::size_t i : order) {
          // Each file is read both ways at once, by two threads each. File 5, for instance, goes
          // through `get_file_exact` on threads 1 and 3 and through `get_file` on threads 0 and 2.
          const bool strict = (i + t) % 2 == 0;
          const auto ok = strict ? database->get_file_exact(ids[i], buffer)
                                 : database->get_file(ids[i], buffer);
          if (!ok || buffer != expected[i] || database->directory().find(ids[i]) == nullptr) {
            ++mismatches;
          }
        }
      });
    }
    // These two counts need not be atomic: the failing thread alone writes them, and they are read
    // after it is joined.
    std::size_t failures_seen = 0;
    std::size_t wrong_failures = 0;
    std::jthread failing([&] {
      do {  // at least one round, however late this thread starts
        const auto missing = database->get_file(kMissing);
        const auto past = database->get_file(kPastTheEnd);
        const auto damaged = database->get_file_exact(kDamagedStream);
        // This counts attempts, whatever they returned; whether each failed in the right way is
        // kept in `wrong_failures`.
        failures_seen += 3;
        if (missing || missing.error().kind() != DatError::Kind::NotFound) ++wrong_failures;
        if (past || past.error().display() != "IO error: failed to fill whole buffer")
          ++wrong_failures;
        if (damaged || damaged.error().kind() != DatError::Kind::DecompressionFailed) {
          ++wrong_failures;
        }
      } while (!readers_done);
    });
    // The order matters. The readers finish first, so that failures keep happening while they
    // work; then the flag goes up; then the fifth thread is joined. Joining it before setting the
    // flag would wait forever.
    for (auto& reader : readers) reader.join();
    readers_done = true;
    failing.join();
    CHECK(mismatches == 0);
    CHECK(wrong_failures == 0);
    CHECK(failures_seen > 0);
  }
}

TEST_CASE("threads asking one archive for the same verdicts at once get what one thread gets",
          "[concurrency]") {
  // Archives of every chain shape (the reference judge's), each asked by four
  // threads at once for every entry's verdict, size and bytes, in orders of
  // their own: the archive keeps each verdict once, and all agree with a
  // fresh archive asked by one thread.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    INFO("seed " << seed);
    testkit::Choices choices(seed);
    const Bytes image = testkit::make_chain_archive(choices);
    auto first = test::open_image(image);
    // Some seeds make an image that does not open, and those are passed over. The second opening
    // below takes the same bytes, so there a failure is an error of the test.
    if (!first) continue;
    const brackwater_dat::Archive alone(std::move(*first));
    auto second = test::open_image(image);
    REQUIRE(second);
    const brackwater_dat::Archive shared(std::move(*second));
    // What one thread is told, asked first.
    struct Told {
      // Empty where the read failed, which keeps a failed read apart from a file of no bytes.
      std::optional<std::vector<std::uint8_t>> bytes;
      bool sized = false;
      brackwater_dat::Damage damage = brackwater_dat::Damage::None;
    };
    std::vector<const DatFileEntry*> entries;
    std::vector<Told> told;
    for (const DatFileEntry& entry : alone.directory()) {
      const auto read = alone.read(entry);
      told.push_back({read ? std::optional(read->bytes) : std::nullopt,
                      alone.exact_size(entry).has_value(), alone.verdict(entry).damage});
    }
    // The pointers lead into `shared`, which outlives the threads. Both archives come from one
    // image and list their entries in the same order, so index k means the same entry here and in
    // `told`.
    for (const DatFileEntry& entry : shared.directory()) entries.push_back(&entry);
    std::atomic<std::size_t> mismatches = 0;
    std::vector<std::jthread> askers;
    for (unsigned t = 0; t < 4; ++t) {
      askers.emplace_back([&, t] {
        std::vector<std::size_t> order(entries.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        for (const std::size_t k : order) {
          const DatFileEntry& entry = *entries[k];
          // Even threads ask by entry and odd ones by id, so both overloads meet on the same
          // entries at the same time.
          const auto mine = t % 2 == 0 ? shared.read(entry) : shared.read(entry.id);
          // Presence is compared first, so the dereferences on the next line are reached only when
          // both sides hold bytes.
          const bool same = mine.has_value() == told[k].bytes.has_value() &&
                            (!mine || mine->bytes == *told[k].bytes) &&
                            shared.exact_size(entry).has_value() == told[k].sized &&
                            shared.verdict(entry).damage == told[k].damage;
          if (!same) ++mismatches;
        }
      });
    }
    for (auto& asker : askers) asker.join();
    CHECK(mismatches == 0);
  }
}

TEST_CASE("a cursor read ahead on threads hands over what one thread reads, in its order",
          "[concurrency]") {
  // More entries than the read-ahead holds at once, so that its threads wait
  // for room; a cursor let go halfway waits for the reads under way.
  std::vector<std::uint32_t> ids;
  const Bytes image = shared_archive(ids);
  struct Pulled {
    std::uint32_t id;
    std::size_t index;
    brackwater_dat::Damage damage;
    std::vector<std::uint8_t> bytes;
    // The index is compared along with the contents, so an entry handed over out of its place
    // makes the lists differ.
    bool operator==(const Pulled&) const = default;
  };
  const auto pull = [&](unsigned jobs, std::size_t most) {
    auto database = test::open_image(image);
    REQUIRE(database);
    const brackwater_dat::Archive archive(std::move(*database));
    std::vector<Pulled> out;
    // Declared after `archive`, the cursor is destroyed before it. When the loop stops early,
    // reads still under way therefore have their archive until the cursor is gone.
    auto cursor = archive.cursor({.gives = brackwater_dat::PassGives::Expanded, .jobs = jobs});
    while (out.size() < most) {
      const brackwater_dat::PassEntry* e = cursor.next();
      if (e == nullptr) break;
      // The bytes are copied out, since the results are compared after both cursor and archive
      // have been destroyed.
      out.push_back({e->entry->id, e->index, e->verdict.damage, {e->bytes.begin(), e->bytes.end()}});
    }
    return out;
  };
  const std::vector<Pulled> alone = pull(1, SIZE_MAX);
  // 600 readable files and the two broken ones make 602: a damaged entry is handed over with its
  // verdict and not dropped.
  REQUIRE(alone.size() == ids.size() + 2);
  for (const unsigned jobs : {2U, 4U, 9U}) {
    INFO(jobs << " threads");
    CHECK(pull(jobs, SIZE_MAX) == alone);
    // Stops after 301 of the 602 entries, which leaves the cursor to be destroyed in the middle of
    // its pass.
    const std::vector<Pulled> half = pull(jobs, alone.size() / 2);
    CHECK(std::equal(half.begin(), half.end(), alone.begin()));
  }
}

TEST_CASE("reading into one reused buffer gives what get_file gives, also after a failure") {
  std::vector<std::uint32_t> ids;
  const auto database = test::open_image(shared_archive(ids));
  REQUIRE(database.has_value());
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint32_t> order = ids;
  // The damaged id lands at position 10 and the other at 20, with readable files after each, so
  // the same buffer has to serve good reads right after a failed one.
  order.insert(order.begin() + 10, kDamagedStream);
  order.insert(order.begin() + 20, kPastTheEnd);
  for (const std::uint32_t id : order) {
    INFO(brackwater_dat::utils::hex8(id));
    const auto fresh = database->get_file(id);
    const auto reused = database->get_file(id, buffer);
    REQUIRE(fresh.has_value() == reused.has_value());
    if (fresh) {
      CHECK(buffer == *fresh);
    } else {
      CHECK(reused.error().display() == fresh.error().display());
    }
    const auto exact = database->get_file_exact(id);
    const auto exact_reused = database->get_file_exact(id, buffer);
    REQUIRE(exact.has_value() == exact_reused.has_value());
    if (exact) CHECK(buffer == *exact);
  }
}

TEST_CASE("a worker's exception stops the other workers and reaches the caller of the fan-out",
          "[concurrency]") {
  SECTION("the fan-out itself: the others run until told to stop") {
    std::atomic<unsigned> stopped = 0;
    const auto work = [&](std::size_t t, const std::stop_token& stop) {
      // One of the four throws, which leaves three to be counted as stopped.
      if (t == 2) throw std::runtime_error("worker 2 failed");
      // Without the stop these would never return, and the test would hang.
      while (!stop.stop_requested()) std::this_thread::yield();
      ++stopped;
    };
    CHECK_THROWS_WITH(brackwater_dat::fan_out(4, work), "worker 2 failed");
    CHECK(stopped == 3);  // every other worker saw the stop and returned before the rethrow
  }
  SECTION("a pass whose visitor throws visits few entries after it") {
    std::vector<std::uint32_t> ids;
    const auto database = test::open_image(shared_archive(ids));
    REQUIRE(database.has_value());
    std::atomic<std::size_t> visited = 0;
    const auto visit = [&](const brackwater_dat::PassEntry&) {
      // The atomic increment hands out the value 1 once, so exactly one visit throws, whichever
      // thread makes it.
      if (++visited == 1) throw std::runtime_error("visitor failed");
      // The pause keeps the other threads from racing through many entries before the stop reaches
      // them, which would make the bound of 20 depend on the machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    CHECK_THROWS_WITH(brackwater_dat::for_each_entry(*database, {.jobs = 4}, visit),
                      "visitor failed");
    // The other three stop within a visit or two of the failure, not at the
    // end of their stretches of 150 entries.
    CHECK(visited < 20);
  }
}

#if defined(__linux__)
TEST_CASE("the default thread count is the CPUs the process may run on", "[posix]") {
  cpu_set_t all;
  REQUIRE(::sched_getaffinity(0, sizeof all, &all) == 0);
  const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&all));
  CHECK(brackwater_dat::hardware_jobs() <= allowed);
  // Pinned to one CPU (as `taskset -c 0` pins a process), one thread.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU of the current mask and not simply CPU 0, which a container or a cpuset
  // may have withheld; asking for a CPU that is not allowed makes the call fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  REQUIRE(::sched_setaffinity(0, sizeof one, &one) == 0);
  // The answer is kept and checked after the old mask is back, so a wrong count does not leave
  // later tests pinned to one CPU.
  const unsigned pinned = brackwater_dat::hardware_jobs();
  REQUIRE(::sched_setaffinity(0, sizeof all, &all) == 0);
  CHECK(pinned == 1);
  // However large the work, here 2^40, the number of threads stays within the CPUs allowed.
  CHECK(brackwater_dat::jobs_for_work(std::uint64_t{1} << 40, 1'000'000) <= allowed);
}
#endif
