/*
 * Builds small archives in memory, opens them, and holds the directory that comes out to what was
 * written: which child slots are followed, which of several entries with one id wins, how many
 * reads it takes, and how broken trees fail. Most tests fill an `ArchiveWriter`, set `root_offset`
 * and pass it to `open_writer`, which also compares opening on one thread with opening on several.
 * Nodes are written children first, because a parent stores the offsets its children were given;
 * the tests of loops reserve the root's block beforehand instead. The last tests build the index
 * directly from a list of entries, and zero blocks of a finished image to see that the check
 * notices the loss.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "helpers.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using test::entry;
using testkit::Node;

namespace {

// Works as a tripwire in the slot tests: following a slot that holds it fails the opening, so an
// archive that opens shows the slot was left alone.
constexpr std::uint32_t kNowhere = 0x7FFFFF00;  // past the end of every test archive

// The counter is shared with the file and can be read after the database has taken the file over.
struct Opened {
  std::expected<DatDatabase, DatError> database;
  std::shared_ptr<const std::atomic<std::size_t>> preads;
};

// What opening gives, on one thread or several: the directory, its nodes
// and their blocks, whether it is tidy; or the failure's text.
std::string opening_of(const std::expected<DatDatabase, DatError>& opened) {
  // A failure becomes text as well, so openings on different numbers of threads must also fail
  // with the same message.
  if (!opened) return "fails: " + opened.error().display();
  std::ostringstream out;
  out << (opened->directory_tidy() ? "tidy" : "untidy") << "\n";
  for (const DatFileEntry& e : opened->directory()) {
    out << e.id << " " << e.bit_flags << " " << e.offset << " " << e.size << " " << e.timestamp
        << " " << e.version << "\n";
  }
  // `node_blocks(k)` belongs to the node at index k of `directory_nodes()`. Printing both in order
  // makes a difference in the order of the walk visible, and not just one in the entries.
  for (std::size_t k = 0; k < opened->directory_nodes().size(); ++k) {
    out << "node " << opened->directory_nodes()[k] << ":";
    for (const std::uint32_t block : opened->node_blocks(k)) out << " " << block;
    out << "\n";
  }
  return out.str();
}

// Every archive these tests open is opened on one thread and on several
// too, and each gives what the walk on one gives.
Opened open_writer(const testkit::ArchiveWriter& writer) {
  // The image is finished here, so the root offset and all nodes must be in the writer before the
  // call.
  const testkit::Bytes image = writer.finish();
  const std::string alone =
      opening_of(DatDatabase::open(testkit::memory_file(image), {.jobs = 1}));
  for (const unsigned jobs : {2u, 3u, 8u}) {
    INFO("on " << jobs << " threads");
    CHECK(opening_of(DatDatabase::open(testkit::memory_file(image), {.jobs = jobs})) == alone);
  }
  auto file = testkit::memory_file(image);
  // The counter has to be fetched before the file is moved into `open`. It belongs to this last
  // file alone, so the reads of the comparison openings above are not in it.
  auto preads = file->pread_counter();
  return {DatDatabase::open(std::move(file)), preads};
}

// The tests give entries of the same id different `bit_flags`, which then tell which of them was
// kept.
std::uint32_t flags_of(const DatDatabase& database, std::uint32_t id) {
  const DatFileEntry* found = database.directory().find(id);
  REQUIRE(found != nullptr);
  return found->bit_flags;
}

}  // namespace

TEST_CASE("root_offset 0 gives an empty directory without reading a block") {
  testkit::ArchiveWriter writer(1024);
  auto [database, preads] = open_writer(writer);
  REQUIRE(database.has_value());
  CHECK(database->directory().empty());
  CHECK(*preads == 0);
}

TEST_CASE("a node is read as one chain, whatever the block size") {
  struct Case {
    std::uint32_t block_size;
    std::size_t reads;
  };
  // At most one read a block (seven at 256, whose later blocks the writer
  // shuffles), and one read for blocks that follow each other in the file (the
  // writer's two blocks at 1024), or for one block (2048).
  for (const Case c : {Case{1024, 1}, Case{256, 7}, Case{2048, 1}}) {
    // A node takes 62 slots of 4 bytes, a count of 4 and 61 entries of 24, which is 1716 bytes. A
    // block carries 4 bytes less than its size, so that is 2 blocks at 1024 (1020 each), 7 at 256
    // (252 each) and 1 at 2048.
    INFO(c.block_size);
    testkit::ArchiveWriter writer(c.block_size);
    Node root;
    for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry(0x06000000 + i, i, i));
    writer.header.root_offset = writer.add_node(root);
    auto [database, preads] = open_writer(writer);
    REQUIRE(database.has_value());
    CHECK(database->directory().size() == 61);
    // The last of the 61 entries fills bytes 1692 to 1715 of the node, so finding it whole shows
    // the chain was read to its end.
    CHECK(*database->directory().find(0x0600003C) == entry(0x0600003C, 60, 60));
    CHECK(*preads <= c.reads);
    // At 256 the shuffle may put two blocks of the chain next to each other and save a read, so
    // only the upper bound is held there.
    if (c.block_size != 256) CHECK(*preads == c.reads);
  }
}

TEST_CASE("which child slots the walk visits") {
  testkit::ArchiveWriter writer(1024);
  auto leaf = [&](std::uint32_t id) {
    Node node;
    node.entries.push_back(entry(id));
    return writer.add_node(node);
  };
  // Each section fills the root and the expected ids; the lines after the sections write, open and
  // compare. Catch runs the whole body anew for each section, so nothing carries over from one to
  // the next.
  Node root;
  std::set<std::uint32_t> expected;

  // A zero in slot 0 marks the node as a leaf, whatever its other slots hold. By its two entries
  // alone, slots 1 and 2 would be visited, and the opening would fail.
  SECTION("a leaf's other slots are not visited") {
    root.branches = {0, kNowhere, kNowhere};
    root.entries = {entry(1), entry(2)};
    expected = {1, 2};
  }
  // A node with n entries has n + 1 slots in use, so with none it still has slot 0.
  SECTION("an inner node with no entries visits slot 0 only") {
    root.branches = {leaf(10), kNowhere};
    expected = {10};
  }
  // Two entries put slots 0 to 2 in use. The zero in slot 1 is skipped and does not end the walk.
  SECTION("an empty slot between two full ones is skipped, the later one visited") {
    root.branches = {leaf(10), 0, leaf(12)};
    root.entries = {entry(1), entry(2)};
    expected = {1, 2, 10, 12};
  }
  // One entry puts slots 0 and 1 in use, so the bad offset in slot 2 is never followed.
  SECTION("slots past the entry count are not visited") {
    root.branches = {leaf(10), leaf(11), kNowhere};
    root.entries = {entry(1)};
    expected = {1, 10, 11};
  }
  // The full node: 61 entries use all 62 slots, the last of which an off-by-one in the walk would
  // lose.
  SECTION("an inner node with 61 entries visits all 62 slots") {
    for (std::uint32_t slot = 0; slot < 62; ++slot) {
      root.branches[slot] = leaf(100 + slot);
      expected.insert(100 + slot);
    }
    for (std::uint32_t i = 0; i < 61; ++i) {
      root.entries.push_back(entry(200 + i));
      expected.insert(200 + i);
    }
  }
  writer.header.root_offset = writer.add_node(root);
  auto [database, preads] = open_writer(writer);
  REQUIRE(database.has_value());
  std::set<std::uint32_t> ids;
  for (const DatFileEntry& e : database->directory()) ids.insert(e.id);
  CHECK(ids == expected);
}

TEST_CASE("the later entry in pre-order wins for a repeated id") {
  testkit::ArchiveWriter writer(1024);
  Node child;
  child.entries = {entry(7, 0, 0, 0xC1), entry(9, 0, 0, 0x91)};
  Node root;
  root.branches[0] = writer.add_node(child);
  // The walk meets 7 (A1), 8 (81), 8 (82) here and then 7 (C1), 9 (91) in the child: five entries,
  // three ids.
  root.entries = {entry(7, 0, 0, 0xA1), entry(8, 0, 0, 0x81), entry(8, 0, 0, 0x82)};
  writer.header.root_offset = writer.add_node(root);
  auto [database, preads] = open_writer(writer);
  REQUIRE(database.has_value());
  CHECK(database->directory().size() == 3);
  CHECK(flags_of(*database, 7) == 0xC1);  // the child's entry comes after its parent's
  CHECK(flags_of(*database, 8) == 0x82);  // twice in one node: the one stored later
}

namespace {

// A directory tree in memory: each node's entries and its children.
struct TreeNode {
  std::vector<DatFileEntry> entries;
  // A null pointer stands for an empty slot among the children.
  std::vector<std::unique_ptr<TreeNode>> children;  // one more than entries, or none
};

std::unique_ptr<TreeNode> random_tree(std::mt19937& random, int depth) {
  auto node = std::make_unique<TreeNode>();
  // From 1 to 8 entries, never none, so that each node has something to be numbered and moved.
  node->entries.resize(1 + random() % 8);
  if (depth > 0) {
    for (std::size_t slot = 0; slot <= node->entries.size(); ++slot) {
      // Slot 0 empty would make the node a leaf.
      const bool empty = slot > 0 && random() % 4 == 0;
      node->children.push_back(empty ? nullptr : random_tree(random, depth - 1));
    }
  }
  return node;
}

// Numbers the entries in the order a B-tree keeps them (child 0, entry 0,
// child 1, ...), each entry's offset recording its number.
void number_in_order(TreeNode& node, std::uint32_t& next) {
  for (std::size_t slot = 0; slot <= node.entries.size(); ++slot) {
    if (slot < node.children.size() && node.children[slot])
      number_in_order(*node.children[slot], next);
    if (slot < node.entries.size()) {
      // Entry 5 gets id 20 and offset 5. The ids are changed later, but the offset stays unique,
      // so it still tells which of several entries with one id the directory kept.
      node.entries[slot] = entry(next * 4, next);
      ++next;
    }
  }
}

// The entries in the walk's order: a node's entries, then its subtrees.
void in_walk_order(const TreeNode& node, std::vector<DatFileEntry*>& out) {
  // The pointers lead into the tree itself, so an id changed through them is what `write_tree`
  // later stores. They stay good as long as no node's `entries` is resized.
  for (const DatFileEntry& e : node.entries) out.push_back(const_cast<DatFileEntry*>(&e));
  for (const auto& child : node.children) {
    if (child) in_walk_order(*child, out);
  }
}

std::uint32_t write_tree(testkit::ArchiveWriter& writer, const TreeNode& node) {
  Node stored;
  stored.entries = node.entries;
  for (std::size_t slot = 0; slot < node.children.size(); ++slot) {
    // The child is written first, since the parent needs its offset. An empty child leaves the
    // slot as the new node has it.
    if (node.children[slot]) stored.branches[slot] = write_tree(writer, *node.children[slot]);
  }
  return writer.add_node(stored);
}

}  // namespace

TEST_CASE("trees with repeated and misplaced ids give each id once, the walk's last winning") {
  struct Case {
    const char* name;
    std::uint32_t seed;
    // Both counts are numbers of draws: the same entry may be drawn twice, so fewer entries than
    // this may change.
    int spikes;   // ids moved far above their place
    int repeats;  // ids given the id of another entry
    // Each block followed by file bytes: a node's two blocks lie apart.
    bool interleaved = false;
  };
  for (const Case c :
       {Case{"in order", 1, 0, 0}, Case{"a few spikes", 2, 3, 0}, Case{"a few repeats", 3, 0, 5},
        Case{"many of both", 4, 40, 80}, Case{"all shuffled", 5, 0, 0},
        Case{"the game's shape: nodes apart, a few of both", 6, 2, 2, true}}) {
    INFO(c.name);
    std::mt19937 random(c.seed);
    const auto tree = random_tree(random, 3);
    std::uint32_t count = 0;
    number_in_order(*tree, count);
    std::vector<DatFileEntry*> walk;
    in_walk_order(*tree, walk);
    // The numbered ids stay far below 0x70000000: depth 3 allows at most 820 nodes of 8 entries,
    // so none goes beyond 6559 * 4 = 26236. A moved id is thus larger than all that kept their
    // place, and with 64 values to draw from, 40 spikes can repeat one another too.
    for (int i = 0; i < c.spikes; ++i)
      walk[random() % walk.size()]->id = 0x70000000 + random() % 64;
    for (int i = 0; i < c.repeats; ++i) {
      walk[random() % walk.size()]->id = walk[random() % walk.size()]->id;
    }
    if (std::string_view(c.name) == "all shuffled") {
      // Only 512 different ids, drawn without regard to place, so both the order and the
      // uniqueness of the ids are lost across the tree.
      for (DatFileEntry* e : walk) e->id = random() % 512;
    }
    std::map<std::uint32_t, DatFileEntry> expected;  // the walk's last entry of each id
    // A later entry overwrites an earlier one of the same id, which is the rule under test, and
    // the map hands the ids back in ascending order.
    for (const DatFileEntry* e : walk) expected[e->id] = *e;

    testkit::ArchiveWriter writer(1024);
    if (c.interleaved) writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Interleaved);
    writer.header.root_offset = write_tree(writer, *tree);
    auto [database, preads] = open_writer(writer);
    REQUIRE(database.has_value());
    std::vector<DatFileEntry> got(database->directory().begin(), database->directory().end());
    std::vector<DatFileEntry> want;
    for (const auto& [id, e] : expected) want.push_back(e);
    CHECK(got == want);  // ascending ids, each once, the last of the walk
    for (const DatFileEntry& e : want) CHECK(database->directory().find(e.id) != nullptr);
    // This id lies just below the lowest spike and above the numbered ids, so the search has to
    // come up empty between two neighbours where there are spikes, and past the last id where
    // there are none.
    CHECK(database->directory().find(0x6FFFFFFF) == nullptr);
  }
}

TEST_CASE("a node that declares 62 entries fails on bit_flags of the 62nd") {
  testkit::ArchiveWriter writer(1024);
  Node root;
  for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry(i + 1));
  // The declared count is raised without adding an entry. The 61 real ones end at byte 252 + 61 *
  // 24 = 1716, where the node ends, so the 62nd has no bytes for its first field, although the two
  // blocks have room for 2040.
  root.entry_count = 62;
  writer.header.root_offset = writer.add_node(root);
  auto [database, preads] = open_writer(writer);
  REQUIRE_FALSE(database.has_value());
  const auto* bin_read = database.error().get_if<DatError::BinRead>();
  REQUIRE(bin_read != nullptr);
  REQUIRE(bin_read->error.frames().size() == 1);
  CHECK(bin_read->error.frames()[0].message == "While parsing field 'bit_flags' in DatFileEntry");
  CHECK(bin_read->error.display().starts_with("failed to fill whole buffer"));
}

TEST_CASE("a branch pointer past the end of the file fails opening with Io") {
  testkit::ArchiveWriter writer(1024);
  Node root;
  // The root has no entries, yet its slot 0 is in use and followed, so the bad offset is met.
  root.branches[0] = kNowhere;
  writer.header.root_offset = writer.add_node(root);
  auto [database, preads] = open_writer(writer);
  REQUIRE_FALSE(database.has_value());
  CHECK(database.error().display() == "IO error: failed to fill whole buffer");
}

TEST_CASE("hostile directory trees end promptly with Corruption") {
  testkit::ArchiveWriter writer(1024);
  std::string expected;

  SECTION("the root names itself") {
    // The block is reserved before the node exists, because the node has to hold its own offset.
    const std::uint32_t root = writer.reserve_block();
    Node node;
    node.branches[0] = root;
    writer.write_node_at(root, node);
    writer.header.root_offset = root;
    expected = "Corruption detected: directory node at 0x" + brackwater_dat::utils::hex8(root) +
               " is its own ancestor";
  }
  SECTION("a grandchild points back at the root") {
    // The root's offset is fixed first, then the nodes are written from the bottom up, and the
    // root's contents go into the reserved block last. The message names the root, since that is
    // the ancestor met again.
    const std::uint32_t root = writer.reserve_block();
    Node grandchild;
    grandchild.branches[0] = root;
    Node child;
    child.branches[0] = writer.add_node(grandchild);
    Node top;
    top.branches[0] = writer.add_node(child);
    writer.write_node_at(root, top);
    writer.header.root_offset = root;
    expected = "Corruption detected: directory node at 0x" + brackwater_dat::utils::hex8(root) +
               " is its own ancestor";
  }
  auto [database, preads] = open_writer(writer);
  REQUIRE_FALSE(database.has_value());
  CHECK(database.error().display().starts_with(expected));
  // The loop is noticed when the walk comes back to an ancestor, so the count of reads stays
  // small.
  CHECK(*preads < 1000);
}

TEST_CASE("a realistic tree of thousands of entries loads completely, however its blocks lie") {
  using Order = testkit::ArchiveWriter::BlockOrder;
  for (const Order order :
       {Order::Shuffled, Order::Contiguous, Order::Scattered, Order::Interleaved}) {
    INFO(static_cast<int>(order));
    testkit::ArchiveWriter writer(1024);
    writer.set_block_order(order);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t i = 0; i < 5000; ++i) entries.push_back(entry(0x01000000 + i * 7, i, i));
    writer.header.root_offset = writer.add_tree(entries);
    auto [database, preads] = open_writer(writer);
    REQUIRE(database.has_value());
    // Required and not just checked, because the comparison below takes its length from `entries`
    // and would run past a shorter directory.
    REQUIRE(database->directory().size() == entries.size());
    CHECK(std::equal(entries.begin(), entries.end(), database->directory().begin()));
    for (const DatFileEntry& e : entries) CHECK(*database->directory().find(e.id) == e);
    // At most one read a block: two a node. Where a node's two blocks lie a
    // block apart, as the game's tools write them, one read takes both once
    // the first node has shown the way.
    CHECK(*preads <= 2 * database->directory_nodes().size());
    // With n nodes this allows n + 2 reads in place of 2n; the first nodes may still cost two
    // reads, until the distance between the blocks is known.
    if (order == Order::Interleaved) CHECK(*preads <= database->directory_nodes().size() + 2);
  }
}

TEST_CASE("opening a missing path gives PathError with the path as passed") {
  const auto database = DatDatabase::open("no/such/dir/portal.dat");
  REQUIRE_FALSE(database.has_value());
  const auto* path_error = database.error().get_if<DatError::PathError>();
  REQUIRE(path_error != nullptr);
  CHECK(path_error->path == "no/such/dir/portal.dat");
  CHECK(path_error->source.kind() == brackwater_dat::IoErrorKind::NotFound);
#ifdef _WIN32
  // Windows words the system's message in the user's language, so only the text before it and the
  // error code after it are compared.
  CHECK(database.error().display().starts_with("Failed to open file at no/such/dir/portal.dat: "));
  CHECK(database.error().display().ends_with(" (os error 3)"));  // ERROR_PATH_NOT_FOUND
#else
  CHECK(database.error().display() ==
        "Failed to open file at no/such/dir/portal.dat: No such file or directory (os error 2)");
#endif
}

// Counted through /proc/self/fd; Wine's count of a process's handles is a stub.
TEST_CASE("no descriptor outlives a handle or a failed open", "[posix]") {
  test::TempDir dir;
  testkit::ArchiveWriter good(1024);
  good.header.root_offset = good.add_node({});
  good.write_to(dir / "good.dat");
  testkit::ArchiveWriter bad(1024);
  Node broken;
  // The three bad files fail at different stages: this one during the walk, with the file already
  // open; the short one for lack of bytes; the missing one before there is a descriptor to close.
  broken.branches[0] = kNowhere;
  bad.header.root_offset = bad.add_node(broken);
  bad.write_to(dir / "bad.dat");
  test::write_file(dir / "short.dat", testkit::Bytes(100, 0));

  // Counted after the files are written, so that the writing does not disturb the number the rest
  // is compared with.
  const std::size_t before = test::open_descriptor_count();
  for (const char* name : {"bad.dat", "short.dat", "missing.dat"}) {
    INFO(name);
    CHECK_FALSE(DatDatabase::open(dir / name).has_value());
    CHECK(test::open_descriptor_count() == before);
  }
  {
    auto database = DatDatabase::open(dir / "good.dat");
    REQUIRE(database.has_value());
    CHECK(test::open_descriptor_count() == before + 1);
    // The move hands the descriptor on: the count neither rises through a copy nor falls when the
    // source is left empty. It is closed once, at the end of the block.
    DatDatabase moved = std::move(*database);
    CHECK(test::open_descriptor_count() == before + 1);
  }
  CHECK(test::open_descriptor_count() == before);
}

TEST_CASE("a subtree shared level after level exhausts the walk's block budget") {
  struct Case {
    std::uint32_t block_size;
    int levels;
    std::size_t slots;      // how many slots of each node name the level below
    std::uint32_t entries;  // entries of each node
  };
  // Without a budget the walk would grow by a factor of `slots` a level: the second case has 31
  // nodes, yet 2^30, over a thousand million, paths to the bottom. No node is its own ancestor, so
  // the check for loops does not catch this. `slots` is `entries` + 1 in both cases, so all the
  // filled slots are in use.
  for (const Case c : {Case{1024, 40, 62, 61}, Case{16, 30, 2, 1}}) {
    INFO(c.block_size);
    testkit::ArchiveWriter writer(c.block_size);
    Node bottom;
    bottom.entries.push_back(entry(1));
    std::uint32_t below = writer.add_node(bottom);
    for (int level = 0; level < c.levels; ++level) {
      Node node;
      // All the slots name the single node below, so the file grows by one node a level while the
      // walk multiplies.
      std::fill_n(node.branches.begin(), c.slots, below);
      for (std::uint32_t i = 0; i < c.entries; ++i) node.entries.push_back(entry(1000 + i));
      below = writer.add_node(node);
    }
    writer.header.root_offset = below;
    auto [database, preads] = open_writer(writer);
    REQUIRE_FALSE(database.has_value());
    CHECK(database.error().get_if<DatError::Corruption>() != nullptr);
    // The start and the end of the message are compared, which leaves the offset and the numbers
    // in it free.
    CHECK(database.error().display().starts_with("Corruption detected: block chain at 0x"));
    CHECK(database.error().display().ends_with("blocks the file holds"));
    // One read a block, and no more blocks than the file has.
    CHECK(*preads <= 2 * (writer.finish().size() / c.block_size + 1) + 2);
  }
}

TEST_CASE("children that all name one subtree exhaust the budget together, not each alone") {
  // Each read of the shared subtree costs more than half the file's blocks
  // (a file of 12 KiB beside it): the second runs past them, on one thread
  // or with the reads split among several.
  testkit::ArchiveWriter writer(1024);
  writer.add_file(0x06000001, std::vector<std::uint8_t>(12 << 10, 1));
  Node shared;
  for (std::uint32_t slot = 0; slot < 9; ++slot) {
    Node leaf;
    leaf.entries.push_back(entry(10 * slot + 1));
    // Nine leaves and the node above them are ten nodes of two blocks, so one visit costs 20
    // blocks. With the root's two, a second visit brings the total to 42, while the file has about
    // 36.
    shared.branches[slot] = writer.add_node(leaf);
    if (slot < 8) shared.entries.push_back(entry(10 * slot + 5));
  }
  const std::uint32_t below = writer.add_node(shared);
  Node root;
  std::fill_n(root.branches.begin(), 5, below);
  // Four entries put slots 0 to 4 in use, just the five that name the shared node.
  for (std::uint32_t i = 0; i < 4; ++i) root.entries.push_back(entry(1000 + i));
  writer.header.root_offset = writer.add_node(root);
  auto [database, preads] = open_writer(writer);
  REQUIRE_FALSE(database.has_value());
  CHECK(database.error().display().ends_with("blocks the file holds"));
}

TEST_CASE("a sound tree with tiny blocks stays within the budget") {
  // An 8-byte block carries 4 bytes of a node, so a node of 1716 bytes is a chain of 429 blocks.
  // The budget has to allow for chains this long where no block is read twice.
  testkit::ArchiveWriter writer(8);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 500; ++i) entries.push_back(entry(i + 1));
  writer.header.root_offset = writer.add_tree(entries);
  auto [database, preads] = open_writer(writer);
  REQUIRE(database.has_value());
  CHECK(database->directory().size() == 500);
}

TEST_CASE("the directory index finds every id, and a later entry replaces an earlier one") {
  // An index without entries answers with null, also for id 0, which must not pass for an empty
  // place in it.
  CHECK(brackwater_dat::Directory().find(0) == nullptr);
  std::mt19937 random(5);
  std::vector<DatFileEntry> entries;
  std::map<std::uint32_t, std::uint32_t> expected;
  auto add = [&](std::uint32_t id) {
    // The offset is the entry's position in the list, so it tells repeated ids apart, and
    // `expected` ends with the last position given to each id.
    const auto offset = static_cast<std::uint32_t>(entries.size());
    entries.push_back(entry(id, offset));
    expected[id] = offset;
  };
  // The smallest and largest ids and the one with just the top bit set, where a signed comparison
  // or a reserved value in the index would go wrong.
  for (const std::uint32_t id : {0u, 0xFFFFFFFFu, 1u, 0x80000000u}) add(id);
  // Enough entries for the array to move from the heap to pages of its own,
  // and to grow there.
  for (int i = 0; i < 150000; ++i) add(static_cast<std::uint32_t>(random()) & 0xFF0FFFFF);
  // Ids 0 and 1 come again as entries 150004 and 150005, long after their first places at 0 and 2,
  // so replacement is tried across the whole length of the list.
  add(0);
  add(1);
  const brackwater_dat::Directory directory(entries);
  REQUIRE(directory.size() == expected.size());
  for (const auto& [id, offset] : expected) {
    const DatFileEntry* found = directory.find(id);
    REQUIRE(found != nullptr);
    CHECK(found->offset == offset);
  }
  // The mask 0xFF0FFFFF clears these four bits in the random ids, and none of the fixed ones
  // equals this value either, so the id is surely absent.
  CHECK(directory.find(0x00F00000) == nullptr);  // bits no entry's id has
  std::set<std::uint32_t> iterated;
  for (const DatFileEntry& e : directory) iterated.insert(e.id);
  CHECK(iterated.size() == expected.size());
}

TEST_CASE("a zeroed block of any node below the root never checks sound while entries are lost") {
  // Three levels, as in a client's archive: 4,000 one-block files in 1 KiB
  // blocks, each node two blocks.
  testkit::ArchiveWriter writer(1024);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t k = 0; k < 4000; ++k) {
    // Eight bytes fit one block, which keeps the image small enough to be copied anew for each
    // block tried.
    entries.push_back(writer.add_file(0x06000000 + k, testkit::Bytes(8, static_cast<std::uint8_t>(k))));
  }
  writer.header.root_offset = writer.add_tree(entries);
  const testkit::Bytes image = writer.finish();
  const auto original = DatDatabase::open(testkit::memory_file(image));
  REQUIRE(original);
  const auto& nodes = original->directory_nodes();
  // A root and 62 children hold at most 63 * 61 = 3843 entries, so 4000 need a third level.
  REQUIRE(nodes.size() > 62);  // three levels

  std::size_t tried = 0;
  std::size_t lost_entries = 0;
  for (std::size_t k = 1; k < nodes.size(); ++k) {  // the root may be empty
    const auto blocks = original->node_blocks(k);
    for (std::size_t b = 0; b < std::min<std::size_t>(2, blocks.size()); ++b) {
      testkit::Bytes zeroed = image;
      // The whole block is cleared, with it the 4 bytes that carry none of the node's contents.
      // `image` stays untouched, so each trial has exactly one zeroed block.
      std::fill_n(zeroed.begin() + blocks[b], 1024, 0);
      ++tried;
      const auto database = DatDatabase::open(testkit::memory_file(std::move(zeroed)));
      if (!database) continue;  // not sound either
      const bool same = std::equal(database->directory().begin(), database->directory().end(),
                                   original->directory().begin(), original->directory().end());
      // Nothing is lost when the second block held no entries: the first has room for 32, so a
      // node with no more than that leaves the second one unused.
      if (same) continue;
      ++lost_entries;
      INFO("node " << k << " at " << nodes[k] << ", block " << b << " zeroed");
      CHECK_FALSE(brackwater_dat::check_archive(*database).sound());
    }
  }
  // Two tries for each node but the root, which also shows that no node had fewer than two blocks.
  CHECK(tried == 2 * (nodes.size() - 1));
  // First blocks can give at most `nodes.size() - 1` losses, so going beyond the size takes second
  // blocks that lost entries too.
  CHECK(lost_entries > nodes.size());  // a first block always loses a node's entries

  SECTION("the check names the node, its parent's slot, and the entries lost to zeros") {
    testkit::Bytes zeroed = image;
    // In pre-order a node's children come after it, so the last node can have none.
    const std::size_t leaf = nodes.size() - 1;  // the last node walked: a leaf
    // The slots and the count lie in the first block, so the zeroed node reads as a leaf without
    // entries. That is valid in itself, which is why the archive still opens and the loss is left
    // for the check to report.
    std::fill_n(zeroed.begin() + original->node_blocks(leaf)[0], 1024, 0);
    const auto database = DatDatabase::open(testkit::memory_file(zeroed));
    REQUIRE(database);
    const auto damage = brackwater_dat::check_directory(*database).damage;
    REQUIRE(damage.size() == 1);
    CHECK_THAT(damage[0], Catch::Matches("directory node at 0x" +
                                         brackwater_dat::utils::hex8(nodes[leaf]) +
                                         R"( \(slot \d+ of directory node at 0x[0-9A-F]{8}\) holds no entries and no child; what it listed is lost)"));
    // Starts again from the whole image, so the damage of the first trial is not reported a second
    // time.
    zeroed = image;
    // The count in the first block survives, so the node still declares all its entries, and those
    // from the second block are read as zeros.
    std::fill_n(zeroed.begin() + original->node_blocks(leaf)[1], 1024, 0);
    const auto second = DatDatabase::open(testkit::memory_file(zeroed));
    REQUIRE(second);
    const auto its = brackwater_dat::check_directory(*second).damage;
    REQUIRE(its.size() == 1);
    // 1020 bytes of the node in its first block: 62 slots, the count, 32 entries.
    CHECK_THAT(its[0], Catch::Matches(R"(directory node at 0x[0-9A-F]{8}: \d+ of its \d+ entries are zero bytes, from entry 32 on; what they listed is lost)"));
  }
}
