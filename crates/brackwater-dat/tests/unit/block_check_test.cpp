// The block map: what a file-system checker finds in archives whose bytes are
// each well-formed: blocks claimed twice, free blocks in use, a free list that
// disagrees with the header, space no one owns. And nothing on a sound archive.

#include <functional>

#include "../../src/stretch_map.hpp"
#include "helpers.hpp"

namespace {

using brackwater_dat::BlockOwner;
using brackwater_dat::BlockReport;
using brackwater_dat::Damage;
using brackwater_dat::DatFileEntry;

struct Case {
  const char* name;
  // Writes files and mutations; returns the entries for the tree.
  std::function<std::vector<DatFileEntry>(testkit::ArchiveWriter&)> build;
  std::vector<std::string> damage;     // the claims' texts, in file order
  std::vector<std::uint32_t> damaged;  // files the check finds damaged by blocks
  std::vector<std::string> notes;
  std::uint64_t unowned_blocks = 0;
  std::vector<std::string> misplaced = {};  // entries no chain can start at, in id order
};

testkit::Bytes u32(std::uint32_t value) {
  testkit::Bytes out;
  testkit::append_u32_le(out, value);
  return out;
}

// Four files, one block each but 06000003 (two), in order from 0x200 (the
// header's 400 bytes round up to the first block at 512).
std::vector<DatFileEntry> sound_files(testkit::ArchiveWriter& writer) {
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  return {writer.add_file(0x06000001, testkit::bytes_of("one")),
          writer.add_file(0x06000002, testkit::bytes_of("two")),
          writer.add_file(0x06000003, testkit::Bytes(300, 7)),
          writer.add_file(0x06000004, testkit::Bytes(150, 9))};
}

// What a map reported, as text.
std::vector<std::string> findings(const BlockReport& r) {
  std::vector<std::string> out;
  for (const auto& claim : r.damage) out.push_back(claim.text());
  for (const auto& note : r.notes) out.push_back(note);
  for (const auto id : r.cut_short) out.push_back("cut short " + std::to_string(id));
  for (const auto id : r.damaged_files) out.push_back("named " + std::to_string(id));
  for (const auto& entry : r.misplaced) out.push_back(entry.text());
  out.push_back(std::to_string(r.claims) + " claims, " + std::to_string(r.free_blocks) + " free, " +
                std::to_string(r.unowned_blocks) + " unowned blocks, " +
                std::to_string(r.unowned_bytes) + " unowned bytes, " +
                std::to_string(r.bytes_past_last_block) + " past the last");
  return out;
}

// What a check found, as text: each damaged entry with its level and
// reason, then the map's report.
std::vector<std::string> findings(const brackwater_dat::ArchiveCheck& found) {
  std::vector<std::string> out;
  for (const auto& one : found.damaged) {
    out.push_back(brackwater_dat::utils::hex8(one.entry->id) + " " +
                  std::string(to_string(one.damage)) + " " + one.reason);
  }
  const std::vector<std::string> map = findings(found.blocks);
  out.insert(out.end(), map.begin(), map.end());
  return out;
}

// The check of a whole archive makes its block map from its own reads, on
// any number of threads; it must find exactly what the map made first and
// the pass given it find (the path a check of chosen ids takes).
void check_finds_what_map_then_pass_find(const brackwater_dat::DatDatabase& database) {
  brackwater_dat::PassOptions every_id;
  every_id.ids.emplace();
  for (const DatFileEntry& entry : database.directory()) every_id.ids->push_back(entry.id);
  const auto expected = findings(brackwater_dat::check_archive(database, every_id));
  // The map alone, walked on threads by its next pointers (what a pass makes
  // first), reports what one walk does.
  const auto walked = findings(brackwater_dat::map_blocks(database).report);
  for (const unsigned jobs : {1u, 2u, 3u, 7u}) {
    INFO("jobs " << jobs);
    CHECK(findings(brackwater_dat::check_archive(database, {.jobs = jobs})) == expected);
    CHECK(findings(*brackwater_dat::detail::block_report_on_threads(database, jobs)) == walked);
  }
}

}  // namespace

TEST_CASE("the block map finds what no single read sees, and nothing on a sound archive") {
  // Block size 256: room for 252 bytes, so 06000003 spans two blocks.
  const std::vector<Case> cases = {
      {"sound", sound_files, {}, {}, {}},
      {"an entry pointing at a directory node",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         files.push_back(test::entry(0x06000005, 0, 20));  // offset set below, to the root
         return files;
       },
       {"directory node at 0x{root} and file 06000005 both claim 256 bytes at 0x{root}"},
       {0x06000005},
       {},
       6},  // the root written again below leaves its first chain's other 6 blocks behind
      {"two entries sharing a tail block",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         // A two-block file whose second block is 06000003's second block.
         const std::uint32_t first = w.reserve_block();
         w.write_raw(first, u32(files[2].offset + 256));
         files.push_back(test::entry(0x06000006, first, 300));
         return files;
       },
       {"file 06000003 and file 06000006 both claim 256 bytes at 0x00000500"},
       {0x06000003, 0x06000006},
       {}},
      // Entries that point where no chain can start: named as such, never
      // walked, so the owner of the bytes they point into is not blamed.
      {"an entry inside the header",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         files.push_back(test::entry(0x06000007, 64, 20));
         return files;
       },
       {},
       {0x06000007},
       {},
       0,
       {"file 06000007 starts at 0x00000040, inside the header"}},
      {"an entry at offset 0",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         files.push_back(test::entry(0x06000007, 0, 20));
         return files;
       },
       {},
       {0x06000007},
       {},
       0,
       {"file 06000007 starts at 0x00000000, inside the header"}},
      {"an entry inside another file's block",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         files.push_back(test::entry(0x06000007, files[0].offset + 8, 20));
         return files;
       },
       {},
       {0x06000007},
       {},
       0,
       {"file 06000007 starts at 0x00000208, not at a block's start"}},
      {"an entry past the end of the file",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         files.push_back(test::entry(0x06000007, 0x7FFFFC00, 20));
         return files;
       },
       {},
       {0x06000007},
       {},
       0,
       {"file 06000007 starts at 0x7FFFFC00, past the end of the file ({length} bytes)"}},
      {"a free-list block in use",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         w.header.free_head = w.header.free_tail = files[0].offset;
         w.header.free_count = 1;
         return files;
       },
       {"block 0x00000200 is on the free list and file 06000001 uses it"},
       {},  // the free list's damage: the file's bytes are its own
       {}},
      {"a free list shorter than free_count",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         const std::uint32_t free = w.reserve_block();
         w.header.free_head = w.header.free_tail = free;
         w.header.free_count = 3;
         return files;
       },
       {},
       {},
       {"the free list has 1 blocks; the header's free_count says 3"}},
      {"a free list that loops",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         const std::uint32_t a = w.reserve_block();
         const std::uint32_t b = w.reserve_block();
         w.write_raw(a, u32(b));
         w.write_raw(b, u32(a));
         w.header.free_head = a;
         w.header.free_tail = 0x7FFFFF00;  // never reached
         w.header.free_count = 2;
         return files;
       },
       {},
       {},
       {"the free list loops back to 0x{a} after 2 blocks"}},
      {"a sound archive with unowned blocks",
       [](testkit::ArchiveWriter& w) {
         auto files = sound_files(w);
         w.reserve_block();
         w.reserve_block();
         return files;
       },
       {},
       {},
       {},
       2},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    testkit::ArchiveWriter writer(256);
    auto entries = c.build(writer);
    writer.header.root_offset = writer.add_tree(entries);
    // Pointing an entry at the root needs the root's place: rewrite the tree there.
    if (std::string(c.name) == "an entry pointing at a directory node") {
      entries.back().offset = writer.header.root_offset;
      writer.write_node_at(writer.header.root_offset, [&] {
        testkit::Node node;
        node.entries = entries;
        return node;
      }());
    }
    auto image = writer.finish();
    const auto database = test::open_image(std::move(image));
    REQUIRE(database);
    const BlockReport report = brackwater_dat::check_blocks(*database);
    auto fill = [&](std::string text) {
      auto put = [&](const std::string& key, const std::string& value) {
        if (const auto at = text.find(key); at != std::string::npos) {
          text.replace(at, key.size(), value);
        }
      };
      put("{root}", brackwater_dat::utils::hex8(writer.header.root_offset));
      put("{root}", brackwater_dat::utils::hex8(writer.header.root_offset));
      put("{a}", brackwater_dat::utils::hex8(writer.header.free_head));
      put("{length}", std::to_string(database->file_length()));
      return text;
    };
    std::vector<std::string> claims;
    for (const auto& claim : report.damage) claims.push_back(claim.text());
    std::vector<std::string> expected;
    for (const auto& text : c.damage) expected.push_back(fill(text));
    CHECK(claims == expected);
    std::vector<std::string> notes;
    for (const auto& text : c.notes) notes.push_back(fill(text));
    CHECK(report.notes == notes);
    CHECK(report.unowned_blocks == c.unowned_blocks);
    std::vector<std::string> misplaced;
    for (const auto& entry : report.misplaced) misplaced.push_back(entry.text());
    std::vector<std::string> expected_misplaced;
    for (const auto& text : c.misplaced) expected_misplaced.push_back(fill(text));
    CHECK(misplaced == expected_misplaced);

    // The check: those files are damaged at the blocks level (none was
    // damaged before), and the archive is sound exactly when nothing was found.
    const auto found = brackwater_dat::check_archive(*database);
    std::vector<std::uint32_t> damaged;
    for (const auto& one : found.damaged) {
      CHECK(one.damage == Damage::Blocks);
      damaged.push_back(one.entry->id);
      // A misplaced entry's reason is where it points, on every path.
      if (!c.misplaced.empty()) CHECK(one.reason == expected_misplaced.front());
      if (!c.misplaced.empty()) {
        brackwater_dat::Judge judge(*database, {.blocks = &found.blocks});
        CHECK(!judge.read(*one.entry, brackwater_dat::PassGives::Expanded).verdict.bytes_sound());
      }
    }
    CHECK(damaged == c.damaged);
    CHECK(found.sound() == (c.damage.empty() && c.damaged.empty()));
    check_finds_what_map_then_pass_find(*database);
  }
}

TEST_CASE("a chain that many entries share is walked once, and only its first owner is read") {
  // 500 entries whose chains are one chain of 40 blocks: the map holds each
  // block once plus the one block where each later entry meets it, and the
  // check reads the chain once.
  testkit::ArchiveWriter writer(256);
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  const DatFileEntry first = writer.add_file(0x06000000, testkit::Bytes(40 * 252, 3));
  std::vector<DatFileEntry> entries;
  for (std::uint32_t k = 0; k < 500; ++k) {
    DatFileEntry entry = first;
    entry.id = 0x06000000 + k;
    entries.push_back(entry);
  }
  writer.header.root_offset = writer.add_tree(entries);
  const auto database = test::open_image(writer.finish());
  REQUIRE(database);

  const brackwater_dat::BlockMap map = brackwater_dat::map_blocks(*database);
  const std::size_t node_blocks = database->directory_nodes().size() * 7;
  CHECK(map.blocks.size() <= 40 + 499 + node_blocks);
  CHECK(map.report.claims == 499);
  CHECK(map.report.cut_short.size() == 499);
  CHECK(map.report.damaged_files.size() == 500);
  CHECK(map.report.cut_short.front() == 0x06000001);  // the first owner is walked whole

  const auto found = brackwater_dat::check_archive(*database, {.jobs = 2});
  REQUIRE(found.damaged.size() == 500);
  for (const auto& one : found.damaged) CHECK(one.damage == Damage::Blocks);
  CHECK(found.damaged[1].reason ==
        "file 06000000 and file 06000001 both claim 256 bytes at 0x" +
            brackwater_dat::utils::hex8(first.offset));
  check_finds_what_map_then_pass_find(*database);
}

TEST_CASE("the check's map is the same for any threads where chains meet, fail and loop") {
  // Chains of every layout that cross between the stretches of threads, and
  // reads that fail before their walk is done: a chain that claims more than
  // the file holds, one that loops on itself, one that starts in the header,
  // one past the file's end, and later entries running into earlier chains.
  using Order = testkit::ArchiveWriter::BlockOrder;
  for (const Order order : {Order::Contiguous, Order::Scattered, Order::Interleaved}) {
    INFO("order " << static_cast<int>(order));
    testkit::ArchiveWriter writer(256, 5);
    writer.set_block_order(order);
    std::vector<DatFileEntry> entries;
    std::uint32_t id = 0x06000000;
    for (int k = 0; k < 40; ++k) {
      entries.push_back(writer.add_file(id++, testkit::Bytes(40 + 97 * (k % 7), 1)));
    }
    const std::uint32_t loop = writer.reserve_block();
    writer.write_raw(loop, u32(loop));
    entries.push_back(test::entry(id++, loop, 2000));
    entries.push_back(test::entry(id++, entries[3].offset, 4'000'000));
    entries.push_back(test::entry(id++, 100, 30));
    entries.push_back(test::entry(id++, 0x7FFFFF00, 30));
    // Into a file's second block from a block of its own, and into the middle
    // of the archive's chains from entries that sort first and last by offset.
    const std::uint32_t lead = writer.reserve_block();
    writer.write_raw(lead, u32(entries[6].offset));
    entries.push_back(test::entry(id++, lead, 700));
    entries.push_back(test::entry(id++, entries[30].offset, 500));
    entries.push_back(test::entry(id++, entries[5].offset, 60));
    // A one-block file whose unread pointer leads on, an entry that runs
    // through it into the next blocks, and one that starts there: a thread
    // reading the last two sees the third start in a block the second
    // claimed, but the map cuts the second short at the first's block, so the
    // third's chain is the third's to walk.
    const std::uint32_t through = writer.reserve_block();
    const std::uint32_t after = writer.reserve_block();
    const std::uint32_t after_that = writer.reserve_block();
    writer.write_raw(entries[2].offset, u32(after));
    writer.write_raw(through, u32(entries[2].offset));
    writer.write_raw(after, u32(after_that));
    entries.push_back(test::entry(id++, through, 3 * 252));
    entries.push_back(test::entry(id++, after, 2 * 252 + 10));
    writer.header.root_offset = writer.add_tree(entries);
    const auto database = test::open_image(writer.finish());
    REQUIRE(database);
    // The nodes' blocks as opening read them are their chains.
    const auto& nodes = database->directory_nodes();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const auto blocks = database->node_blocks(k);
      CHECK(std::vector(blocks.begin(), blocks.end()) ==
            database->chain_blocks(nodes[k], brackwater_dat::DatDatabase::kNodeSize).value());
    }
    CHECK(database->node_blocks(nodes.size()).empty());
    const auto found = brackwater_dat::check_archive(*database);
    CHECK_FALSE(found.sound());
    check_finds_what_map_then_pass_find(*database);
  }
}

TEST_CASE("an archive whose own nodes lie off the block grid holds no entry to it") {
  // The format lets a block lie anywhere: a writer that places the root node
  // three bytes past a multiple of the block size may place a file anywhere
  // too, and that file is sound.
  testkit::ArchiveWriter writer(256);
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  const std::uint32_t file_block = writer.reserve_block();
  writer.reserve_block();  // room for the file's block, eight bytes on
  const std::uint32_t node_block = writer.reserve_block();
  writer.reserve_block();  // room for the node's first block, three bytes on
  testkit::Bytes file = u32(0);
  for (const char c : std::string("hello")) file.push_back(static_cast<std::uint8_t>(c));
  writer.write_raw(file_block + 8, file);
  testkit::Node root;
  root.entries = {test::entry(0x06000001, file_block + 8, 5)};
  writer.write_node_at(node_block + 3, root);
  writer.header.root_offset = node_block + 3;
  const auto database = test::open_image(writer.finish());
  REQUIRE(database);
  const auto found = brackwater_dat::check_archive(*database);
  CHECK(found.blocks.misplaced.empty());
  CHECK(found.damaged.empty());
  CHECK(database->get_file_exact(0x06000001) == testkit::bytes_of("hello"));
}
