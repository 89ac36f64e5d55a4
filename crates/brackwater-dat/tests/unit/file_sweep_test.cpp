// FileSweep: the handle's verdicts, file for file, with few reads where the
// files lie in order.

#include "helpers.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using brackwater_dat::FileSweep;
using Order = testkit::ArchiveWriter::BlockOrder;

// Sound files of many sizes, a third of them compressed, then four damaged
// ones: a chain that loops, one that runs off the end of the file, a stream
// that decodes short, and a size larger than the file.
testkit::Bytes mixed_archive(Order order) {
  testkit::ArchiveWriter writer(256);
  writer.set_block_order(order);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 600; ++i) {
    const auto bytes = test::random_bytes((i * 7919) % 6000, i);
    if (i % 3 == 0) {
      testkit::Bytes text(bytes.size() * 2, 'a');
      for (std::size_t k = 0; k < bytes.size(); ++k) text[2 * k] = 'a' + bytes[k] % 4;
      entries.push_back(writer.add_file(0x0A000000 + i, testkit::compress_lrs(text), 1));
    } else {
      entries.push_back(writer.add_file(0x0A000000 + i, bytes));
    }
  }
  const std::uint32_t loop = writer.reserve_block();
  testkit::Bytes pointer;
  testkit::append_u32_le(pointer, loop);
  writer.write_raw(loop, pointer);
  entries.push_back(test::entry(0x0B000001, loop, 3 * writer.room()));
  const std::uint32_t off_the_end = writer.reserve_block();
  pointer.clear();
  testkit::append_u32_le(pointer, 0x7FFFFF00);
  writer.write_raw(off_the_end, pointer);
  entries.push_back(test::entry(0x0B000002, off_the_end, 2 * writer.room()));
  entries.push_back(
      writer.add_file(0x0B000003, test::lrs_stream(100, "00 61 62 63 64 65 66 67 68"), 1));
  entries.push_back(test::entry(0x0B000004, entries[0].offset, 0x7FFFFFF0));
  writer.header.root_offset = writer.add_tree(entries);
  return writer.finish();
}

// The same value, or errors that read the same.
template <class T>
void same_verdict(const std::expected<T, DatError>& swept, const std::expected<T, DatError>& own) {
  REQUIRE(swept.has_value() == own.has_value());
  if (own) {
    if constexpr (!std::is_void_v<T>) CHECK(*swept == *own);
  } else {
    CHECK(swept.error().display() == own.error().display());
    CHECK(swept.error().context().detail == own.error().context().detail);
    CHECK(swept.error().position() == own.error().position());
  }
}

}  // namespace

TEST_CASE("a sweep gives the handle's verdict for every file, however blocks lie and reads fail") {
  struct Reading {
    const char* name;
    testkit::Faults faults;
  };
  const Reading readings[] = {{"plain reads", {}},
                              {"interrupted reads", {.interrupt_every_other_read = true}},
                              {"one byte a read", {.one_byte_at_a_time = true}}};
  for (const Order order : {Order::Shuffled, Order::Contiguous, Order::Scattered}) {
    const testkit::Bytes image = mixed_archive(order);
    for (const Reading& reading : readings) {
      INFO("order " << static_cast<int>(order) << ", " << reading.name);
      const auto database = test::open_image(image, reading.faults);
      REQUIRE(database.has_value());
      const auto files = brackwater_dat::entries_in_file_order(*database);
      REQUIRE(files.size() == 604);
      // By offset, and by id where files begin at one offset (0x0B000004
      // shares the first file's).
      CHECK(std::is_sorted(files.begin(), files.end(), [](const auto* a, const auto* b) {
        return std::pair(a->offset, a->id) < std::pair(b->offset, b->id);
      }));
      FileSweep sweep(*database);
      std::vector<std::uint8_t> swept, own;
      std::size_t damaged = 0;
      // The sweep reads as the handle does, the bytes alone; the judge, given
      // the block map, also refuses the files the map names (0B000004 starts
      // in the first file's chain, so both share its blocks).
      const auto report = brackwater_dat::check_blocks(*database);
      CHECK(report.damaged_files == std::vector<std::uint32_t>{0x0A000000, 0x0B000004});
      brackwater_dat::Judge judge(*database, {.blocks = &report});
      for (const DatFileEntry* entry : files) {
        INFO("file " << brackwater_dat::utils::hex8(entry->id));
        const auto exact = database->get_file_exact(entry->id, own);
        const auto swept_exact = sweep.get_file_exact(*entry, swept);
        const brackwater_dat::Verdict verdict = judge.read(*entry).verdict;
        damaged += verdict.bytes_sound() ? 0 : 1;
        const auto shared = report.damage_of(entry->id);
        if (shared && (exact || report.is_cut_short(entry->id))) {
          CHECK(verdict.damage == brackwater_dat::Damage::Blocks);
          CHECK(verdict.reason == *shared);
        } else {
          CHECK(verdict.bytes_sound() == exact.has_value());
        }
        same_verdict(swept_exact, exact);
        if (exact) CHECK(swept == own);
        const auto lenient = database->get_file(entry->id, own);
        same_verdict(sweep.get_file(*entry, swept), lenient);
        if (lenient) CHECK(swept == own);
        same_verdict(sweep.exact_size(*entry, swept), database->exact_size(entry->id, own));
      }
      CHECK(damaged == 5);

      // The pass gives the same verdict, the same bytes, once an entry, in id
      // order by index, whatever the number of threads.
      for (const unsigned jobs : {1u, 2u, 5u}) {
        INFO("jobs " << jobs);
        for (const auto gives :
             {brackwater_dat::PassGives::Verdict, brackwater_dat::PassGives::Expanded}) {
          std::vector<int> seen(files.size());
          std::vector<std::string> verdicts(files.size());
          std::vector<std::vector<std::uint8_t>> bytes(files.size());
          const auto result = brackwater_dat::for_each_entry(
              *database, {.gives = gives, .jobs = jobs, .blocks = &report},
              [&](const brackwater_dat::PassEntry& e) {
                ++seen[e.index];
                verdicts[e.index] = e.verdict.reason;
                bytes[e.index].assign(e.bytes.begin(), e.bytes.end());
              });
          CHECK(result.visited == files.size());
          CHECK(result.damaged == 5);
          CHECK(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
          std::size_t i = 0;
          for (const DatFileEntry& entry : database->directory()) {  // ascending ids
            INFO("file " << brackwater_dat::utils::hex8(entry.id));
            const auto& judged = judge.read(entry, brackwater_dat::PassGives::Expanded);
            CHECK(verdicts[i] == judged.verdict.reason);
            if (judged.verdict.bytes_sound() && gives == brackwater_dat::PassGives::Expanded) {
              CHECK(bytes[i] == std::vector<std::uint8_t>(judged.bytes.begin(), judged.bytes.end()));
            }
            ++i;
          }
        }
      }
    }
  }
}

TEST_CASE("a file too large to hold is sized in pieces, with the handle's verdict") {
  // Over 8 MiB stored each: a plain chain, a compressed one, a stream that
  // declares one byte more than it gives, a chain that visits a block twice,
  // one that loops past the file's blocks, one that runs off the end, and a
  // last block whose bytes spill past it.
  constexpr std::size_t kLarge = (std::size_t{8} << 20) + 12345;
  testkit::ArchiveWriter writer(4096);
  writer.set_block_order(Order::Contiguous);
  std::vector<DatFileEntry> entries;
  // A zero pointer with free blocks after it: a last block that spills into
  // bytes no one else owns.
  const std::uint32_t spill = writer.reserve_block();
  for (std::size_t k = 0; k < kLarge / 2 / 4096 + 1; ++k) writer.reserve_block();
  const auto plain = test::random_bytes(kLarge, 1);
  entries.push_back(writer.add_file(0x0A000001, plain));
  // Sixteen letters at random: a stream of repeats and literals, over 8 MiB.
  std::string text;
  for (const std::uint8_t b : test::random_bytes(kLarge * 3 / 2, 2)) text += char('a' + b % 16);
  testkit::Bytes packed = testkit::compress_lrs(testkit::bytes_of(text));
  REQUIRE(packed.size() > (std::size_t{8} << 20));
  entries.push_back(writer.add_file(0x0A000002, packed, 1));
  testkit::put_u32_le(packed, 0, static_cast<std::uint32_t>(text.size() + 1));
  entries.push_back(writer.add_file(0x0A000003, packed, 1));
  // The plain file's chain, sent back to its middle block from its last but one.
  const DatFileEntry twice = writer.add_file(0x0A000004, plain);
  const std::uint32_t blocks = static_cast<std::uint32_t>(kLarge / writer.room()) + 1;
  testkit::Bytes pointer;
  testkit::append_u32_le(pointer, twice.offset + blocks / 2 * 4096);
  writer.write_raw(twice.offset + std::uint64_t{blocks - 2} * 4096, pointer);
  entries.push_back(test::entry(0x0A000004, twice.offset, static_cast<std::uint32_t>(kLarge)));
  const std::uint32_t loop = writer.reserve_block();
  pointer.clear();
  testkit::append_u32_le(pointer, loop);
  writer.write_raw(loop, pointer);
  entries.push_back(test::entry(0x0B000001, loop, static_cast<std::uint32_t>(kLarge)));
  const std::uint32_t huge = writer.reserve_block();
  writer.write_raw(huge, testkit::Bytes(4, 0));
  entries.push_back(test::entry(0x0B000002, huge, 0x7FFFFFF0));
  writer.write_raw(spill, testkit::Bytes(4, 0));
  entries.push_back(test::entry(0x0B000003, spill, static_cast<std::uint32_t>(kLarge / 2)));
  const std::uint32_t off_the_end = writer.reserve_block();
  pointer.clear();
  testkit::append_u32_le(pointer, 0x7FFFFF00);
  writer.write_raw(off_the_end, pointer);
  entries.push_back(test::entry(0x0B000004, off_the_end, static_cast<std::uint32_t>(kLarge)));
  writer.header.root_offset = writer.add_tree(entries);
  const testkit::Bytes image = writer.finish();

  for (const bool interrupted : {false, true}) {
    INFO("interrupted reads " << interrupted);
    const auto database = test::open_image(image, {.interrupt_every_other_read = interrupted});
    REQUIRE(database.has_value());
    FileSweep sweep(*database);
    std::vector<std::uint8_t> own;
    std::size_t sound = 0;
    for (const DatFileEntry* entry : brackwater_dat::entries_in_file_order(*database)) {
      INFO("file " << brackwater_dat::utils::hex8(entry->id));
      const auto whole = database->exact_size(entry->id, own);
      sound += whole ? 1 : 0;
      // Where the block map names a file, the handle refuses it at the blocks level.
      if (brackwater_dat::check_blocks(*database).damage_of(entry->id)) continue;
      same_verdict(sweep.exact_size(*entry), whole);
    }
    CHECK(sound == 3);  // the plain, the compressed and the spilled file
  }
}

TEST_CASE("a sweep of files in the order they lie reads a window at a time") {
  for (const Order order : {Order::Contiguous, Order::Shuffled, Order::Scattered}) {
    INFO("order " << static_cast<int>(order));
    auto file = testkit::memory_file(mixed_archive(order));
    const auto preads = file->pread_counter();
    const auto database = DatDatabase::open(std::move(file));
    REQUIRE(database.has_value());
    const auto files = brackwater_dat::entries_in_file_order(*database);
    std::vector<std::uint8_t> scratch;
    auto reads_of = [&](auto&& size_of) {
      const std::size_t before = *preads;
      for (const DatFileEntry* entry : files) (void)size_of(*entry);
      return *preads - before;
    };
    const std::size_t own =
        reads_of([&](const DatFileEntry& e) { return database->exact_size(e.id, scratch); });
    FileSweep sweep(*database);
    const std::size_t swept =
        reads_of([&](const DatFileEntry& e) { return sweep.exact_size(e, scratch); });
    CHECK(swept < own / 4);
    // About 2.5 MiB of contiguous chains: ten windows, and a read for each
    // damaged file that points far away.
    if (order == Order::Contiguous) CHECK(swept < 30);
    // The pass on one thread reads as one sweep does.
    const std::size_t before = *preads;
    brackwater_dat::for_each_entry(*database, {}, [](const brackwater_dat::PassEntry&) {});
    CHECK(*preads - before <= swept);
  }
}
