// Repair and patch write new archives: a repaired copy checks sound and holds
// exactly the entries the check found sound, byte for byte (held to the
// reference judge on archives of every chain shape); a patched copy holds
// what was put, less what was removed, and every other entry as stored. The
// destination appears whole or not at all.

#include <fstream>
#include <iterator>

#include "brackwater_dat/mending.hpp"
#include "helpers.hpp"
#include "testkit/chain_archive.hpp"
#include "testkit/lrs_encoder.hpp"
#include "testkit/reference_judge.hpp"

namespace {

using brackwater_dat::Archive;
using brackwater_dat::DatFileEntry;
namespace writer = brackwater_dat::writer;

// A file that cannot be opened gives an empty buffer, not an error.
testkit::Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return testkit::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Goes through the ordinary open, without salvage, so it suits only images whose directory can
// still be walked. Any other image ends the test here.
Archive archive_of(const testkit::Bytes& image) {
  auto database = test::open_image(image);
  REQUIRE(database);
  return Archive(std::move(*database));
}

Archive opened(const std::filesystem::path& path) {
  auto archive = Archive::open(path);
  REQUIRE(archive);
  return std::move(*archive);
}

// An entry that cannot be read ends the test, so two results compared with each other are both
// real contents and never two failures.
std::vector<std::uint8_t> bytes_of(const Archive& archive, std::uint32_t id) {
  auto read = archive.read(id);
  REQUIRE(read);
  return read->bytes;
}

// A sound copy: the check and the reference judge find nothing, and nothing
// lies in the file that no one owns.
void require_sound(const std::filesystem::path& path, const Archive& copy) {
  // Two independent opinions are wanted: the library's own check, and a reference judge that works
  // from the raw bytes of the file on disk.
  const auto found = copy.check();
  CHECK(found.sound());
  CHECK(found.blocks.notes.empty());
  CHECK(found.blocks.unowned_blocks == 0);
  const auto judged = testkit::judge_by_reference(file_bytes(path), copy.database());
  CHECK(judged.damaged.empty());
  CHECK_FALSE(judged.claimed_twice);
}

}  // namespace

TEST_CASE("a repaired archive checks sound and holds every entry the check found sound, as it read",
          "[reference]") {
  testkit::TempDir dir;
  std::size_t repaired = 0, left_out = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    INFO("seed " << seed);
    // Each seed fixes the archive that is made, so the seed shown with a failure is enough to
    // build it again.
    testkit::Choices choices(seed);
    const testkit::Bytes image = testkit::make_chain_archive(choices);
    auto database = test::open_image(image);
    if (!database) continue;  // a cut directory: repair --salvage's case
    const Archive source(std::move(*database));
    // Judged from the source image before the repair runs, so the expectation does not depend on
    // the check that repair itself makes.
    const auto wanted = testkit::judge_by_reference(image, source.database());
    const auto destination = dir / ("seed" + std::to_string(seed) + ".dat");
    const auto result = writer::repair(source, destination, {.jobs = 1});
    REQUIRE(result);
    const Archive copy = opened(destination);
    require_sound(destination, copy);
    // Exactly the entries the reference finds sound, each reading as it did.
    std::size_t kept = 0;
    for (const DatFileEntry& entry : source.directory()) {
      const bool damaged = wanted.damaged.contains(entry.id);
      const DatFileEntry* there = copy.directory().find(entry.id);
      // Works in both directions: a damaged entry must be missing and a sound one must be present.
      // It is a REQUIRE because the pointer is followed just below.
      REQUIRE((there == nullptr) == damaged);
      if (damaged) continue;
      ++kept;
      CHECK(bytes_of(copy, entry.id) == bytes_of(source, entry.id));
      CHECK(there->bit_flags == entry.bit_flags);
      CHECK(there->timestamp == entry.timestamp);
      CHECK(there->version == entry.version);
    }
    CHECK(result->kept == kept);
    // Repair must also report as many damaged entries as the reference finds, not just leave them
    // out of the copy.
    CHECK(result->check.damaged.size() == wanted.damaged.size());
    repaired += 1;
    left_out += wanted.damaged.size();
    // The header's own fields come across.
    CHECK(copy.header().dataset == source.header().dataset);
    CHECK(copy.header().block_size == source.header().block_size);
    CHECK(copy.header().version_string == source.header().version_string);
  }
  // Seeds whose image does not open are skipped, and an archive without damage proves little.
  // These floors keep the test from passing on too few repairs or too few entries left out.
  CHECK(repaired > 300);
  CHECK(left_out > 100);
}

TEST_CASE("repair of the damage a check finds: each damaged entry left out, the rest kept") {
  struct Case {
    const char* name;
    int damage;  // what is done to file 06000002 of four
    bool salvage;
  };
  const Case cases[] = {{"a chain shared with another file", 0, false},
                        {"a chain that loops", 1, false},
                        {"a record that does not decode", 2, false},
                        {"an archive cut short in its last file", 3, true}};
  for (const Case& c : cases) {
    INFO(c.name);
    // Blocks of 2048 bytes: the directory is one leaf in one block, first in
    // the file, so that a cut in the last file leaves it whole.
    testkit::ArchiveWriter writer(2048);
    writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
    // Reserved before any file is added, so the root gets the first place. It is filled in only at
    // the end, when the offsets of the files are known.
    const std::uint32_t root = writer.reserve_block();
    std::vector<DatFileEntry> entries;
    entries.push_back(writer.add_file(0x06000001, test::random_bytes(700, 1)));
    // Held back from the list until its offset is final, since the shared-chain case changes it.
    // At 5000 bytes it needs three blocks, so there is a second block for the loop case to damage.
    DatFileEntry second = writer.add_file(0x06000002, test::random_bytes(5000, 2));
    entries.push_back(writer.add_file(0x06000003, testkit::compress_lrs(test::random_bytes(500, 3)), 1));
    if (c.damage == 0) second.offset = entries[0].offset;  // the first file's blocks
    entries.push_back(second);
    std::uint32_t expected_left_out = 0x06000002;
    if (c.damage == 2) {
      // A record id whose bytes are no record.
      entries.push_back(writer.add_file(0x25000001, test::random_bytes(40, 4)));
      expected_left_out = 0x25000001;
    }
    DatFileEntry last{};
    if (c.damage == 3) {
      last = writer.add_file(0x06000004, test::random_bytes(6000, 5));
      entries.push_back(last);
      expected_left_out = 0x06000004;
    }
    // The files were not added in id order, as 06000002 goes in after 06000003, and the leaf
    // written by hand here needs its entries ascending by id.
    std::sort(entries.begin(), entries.end(),
              [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
    writer.write_node_at(root, testkit::Node{.entries = entries});
    writer.header.root_offset = root;
    testkit::Bytes image = writer.finish();
    // The second block of 06000002 points back at its first.
    if (c.damage == 1) testkit::put_u32_le(image, second.offset + 2048, second.offset);
    // The last file takes three blocks of 2048, and the cut at 3000 falls inside its second.
    // Because blocks lie in order, everything before that file stays whole.
    if (c.damage == 3) image.resize(last.offset + 3000);

    testkit::TempDir dir;
    // The cut image is opened with salvage. The other branch is wrapped in the same expected type
    // so that both arms of the conditional agree.
    auto source = c.salvage
                      ? Archive::open("unused", brackwater_dat::FileKind::Regular,
                                      [&] { return testkit::memory_file(image); },
                                      brackwater_dat::Salvage::Damaged)
                      : std::expected<Archive, brackwater_dat::OpenDiagnosis>(archive_of(image));
    REQUIRE(source);
    const auto result = writer::repair(*source, dir / "r.dat", {.jobs = 2});
    REQUIRE(result);
    std::vector<std::uint32_t> left;
    for (const auto& one : result->check.damaged) left.push_back(one.entry->id);
    // Looks for the one id instead of comparing the whole list, because damage may cost more than
    // one entry: in a shared chain the first file's blocks are claimed by both.
    CHECK(std::count(left.begin(), left.end(), expected_left_out) == 1);
    const Archive copy = opened(dir / "r.dat");
    require_sound(dir / "r.dat", copy);
    CHECK(copy.directory().find(expected_left_out) == nullptr);
    CHECK(bytes_of(copy, 0x06000003) == bytes_of(*source, 0x06000003));
    // The kept entry is still marked compressed, so repair did not turn it into a plain one on the
    // way.
    CHECK(copy.directory().find(0x06000003)->is_compressed());
    // Every source entry is accounted for, either in the copy or in the list of damaged ones.
    CHECK(copy.directory().size() + left.size() == source->directory().size());
  }
}

TEST_CASE("repair of a damaged directory: a zeroed leaf's entries are gone, a lost node's found again") {
  // 130 files under a root with three leaves; the root is written last.
  testkit::ArchiveWriter writer(1024);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t k = 0; k < 130; ++k) {
    entries.push_back(writer.add_file(0x06000000 + k, test::random_bytes(100 + k, k)));
  }
  writer.header.root_offset = writer.add_tree(entries);
  const testkit::Bytes whole = writer.finish();
  // Despite its name this is the undamaged database, used to learn where the directory nodes lie
  // before an image is damaged.
  const auto root = test::open_image(whole);
  REQUIRE(root);
  // The root and its three leaves. The leaves hold 128 of the 130 entries and the root itself
  // holds the other two, which is where the counts below come from.
  REQUIRE(root->directory_nodes().size() == 4);
  testkit::TempDir dir;

  SECTION("a zeroed leaf") {
    testkit::Bytes image = whole;
    const std::uint32_t leaf = root->directory_nodes()[2];
    // One node fills one block of 1024 bytes. Zeroed, it reads as a node without entries, so the
    // archive still opens without salvage.
    std::fill_n(image.begin() + leaf, 1024, 0);
    const Archive source = archive_of(image);
    const auto result = writer::repair(source, dir / "r.dat", {.lost = true});
    REQUIRE(result);
    const Archive copy = opened(dir / "r.dat");
    require_sound(dir / "r.dat", copy);
    CHECK(result->recovered.empty());  // its entries were zeroed with it
    // The zeroed leaf held 43 entries, so 87 are left.
    CHECK(copy.directory().size() + 43 == 130);
    CHECK_FALSE(result->check.directory.damage.empty());
  }
  SECTION("a zeroed root: an empty directory in a full file, its leaves found again") {
    testkit::Bytes image = whole;
    std::fill_n(image.begin() + root->header().root_offset, 1024, 0);
    const Archive source = archive_of(image);
    CHECK(source.directory().empty());
    const auto found = source.check();
    // The three leaves under the lost root are reported together as one finding, not one for each
    // node.
    REQUIRE(found.directory.lost.size() == 1);
    const auto result = writer::repair(source, dir / "r.dat", {.lost = true});
    REQUIRE(result);
    // The 130 files less the two that only the root listed.
    CHECK(result->recovered.size() == 128);
    require_sound(dir / "r.dat", opened(dir / "r.dat"));
  }
  SECTION("the root cut off: its leaves found among the blocks no one owns") {
    testkit::Bytes image = whole;
    // The root was written last, so cutting at its offset removes the root and leaves all the
    // files and leaves in place. The header still points to where it was, now the end of the file.
    image.resize(root->header().root_offset);
    auto source = Archive::open("cut.dat", brackwater_dat::FileKind::Regular,
                                [&] { return testkit::memory_file(image); },
                                brackwater_dat::Salvage::Damaged);
    REQUIRE(source);
    CHECK(source->directory().empty());
    const auto found = source->check();
    REQUIRE(found.directory.lost.size() == 1);
    CHECK(found.directory.lost.front().starts_with("lost: 128 entries in 3 directory nodes at 0x"));

    // Without the option for lost entries, repair still succeeds but writes an archive with
    // nothing in it. Finding entries again has to be asked for.
    const auto without = writer::repair(*source, dir / "without.dat");
    REQUIRE(without);
    CHECK(without->kept == 0);
    const auto result = writer::repair(*source, dir / "r.dat", {.lost = true});
    REQUIRE(result);
    CHECK(result->recovered.size() == 128);  // the two the root held are lost with it
    const Archive copy = opened(dir / "r.dat");
    require_sound(dir / "r.dat", copy);
    const Archive original = archive_of(whole);
    // Compared with the undamaged archive, since the cut source has an empty directory and cannot
    // look up these ids.
    for (const std::uint32_t id : result->recovered) {
      CHECK(bytes_of(copy, id) == bytes_of(original, id));
    }
  }
}

TEST_CASE("patch puts, adds and removes entries, and copies every other one as stored") {
  testkit::TempDir dir;
  testkit::ArchiveWriter writer(512);
  std::vector<DatFileEntry> entries;
  entries.push_back(writer.add_file(0x06000001, test::random_bytes(3000, 1)));
  entries.push_back(writer.add_file(0x06000002, testkit::compress_lrs(test::random_bytes(800, 2)), 1));
  entries.push_back(writer.add_file(0x06000003, test::random_bytes(10, 3)));
  // Set before the tree is built so that it reaches the stored directory. The first case below
  // relies on it: a put without a version of its own keeps the 7 of the entry it replaces, while a
  // new id starts at 1.
  entries[1].version = 7;
  writer.header.root_offset = writer.add_tree(entries);
  const Archive source = archive_of(writer.finish());
  const auto edited = test::random_bytes(5000, 9);
  test::write_file(dir / "edited.bin", edited);

  struct Case {
    const char* name;
    writer::PatchOptions options;
    std::uint32_t id;  // the entry put, or 0
    std::uint32_t version;
    bool compressed;
  };
  const Case cases[] = {
      {"put over an entry", {.put = {{0x06000002, dir / "edited.bin"}}}, 0x06000002, 7, false},
      {"put a new id", {.put = {{0x0A000001, dir / "edited.bin"}}}, 0x0A000001, 1, false},
      {"put compressed, a version of its own",
       {.put = {{0x06000001, dir / "edited.bin"}}, .compress = true, .version = 3},
       0x06000001,
       3,
       true},
      {"remove", {.remove = {0x06000003}}, 0, 0, false},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto destination = dir / "p.dat";
    writer::PatchOptions options = c.options;
    // All cases write to the same destination, which exists from the second case on and would
    // otherwise be refused.
    options.force = true;
    const auto result = writer::patch(source, destination, options);
    REQUIRE(result);
    const Archive copy = opened(destination);
    require_sound(destination, copy);
    for (const DatFileEntry& entry : source.directory()) {
      const DatFileEntry* there = copy.directory().find(entry.id);
      if (std::find(c.options.remove.begin(), c.options.remove.end(), entry.id) !=
          c.options.remove.end()) {
        CHECK(there == nullptr);
      } else if (entry.id != c.id) {
        // Neither removed nor put, so the entry must read the same and keep its compressed flag.
        // The entry that was put is checked after the loop, because a new id never turns up among
        // the source's entries.
        REQUIRE(there != nullptr);
        CHECK(bytes_of(copy, entry.id) == bytes_of(source, entry.id));
        CHECK(there->is_compressed() == entry.is_compressed());
      }
    }
    if (c.id != 0) {
      const DatFileEntry* put = copy.directory().find(c.id);
      REQUIRE(put != nullptr);
      CHECK(bytes_of(copy, c.id) == edited);
      CHECK(put->version == c.version);
      // The flag follows the options of the patch, not the entry replaced: 06000002 was compressed
      // in the source and is plain after the first case.
      CHECK(put->is_compressed() == c.compressed);
      CHECK(put->timestamp != 0);  // the file's time
    }
  }
  SECTION("what cannot be patched is refused, and nothing is written") {
    const auto destination = dir / "refused.dat";
    // Three refusals: removing an id the archive does not have, putting and removing the same id,
    // and putting from a file that does not exist. The first two are faults in the request, the
    // third in the source file.
    CHECK(writer::patch(source, destination, {.remove = {0x0B000000}}).error().kind ==
          writer::WriteError::Kind::Invalid);
    CHECK(writer::patch(source, destination,
                        {.put = {{0x06000001, dir / "edited.bin"}}, .remove = {0x06000001}})
              .error()
              .kind == writer::WriteError::Kind::Invalid);
    CHECK(writer::patch(source, destination, {.put = {{0x06000001, dir / "missing.bin"}}})
              .error()
              .kind == writer::WriteError::Kind::Source);
    CHECK_FALSE(std::filesystem::exists(destination));
  }
}

TEST_CASE("patch leaves out, and lists, an entry whose stored bytes cannot be read") {
  testkit::ArchiveWriter writer(256);
  std::vector<DatFileEntry> entries{writer.add_file(0x06000001, test::random_bytes(600, 1)),
                                    writer.add_file(0x06000002, test::random_bytes(600, 2))};
  // The offset is 1 MiB, while the archive holds only two files of 600 bytes. Only the directory
  // entry is changed, so the archive still opens and the fault shows when the entry is read.
  entries[1].offset = 0x00100000;  // past the end of the file
  writer.header.root_offset = writer.add_tree(entries);
  const Archive source = archive_of(writer.finish());
  testkit::TempDir dir;
  const auto result = writer::patch(source, dir / "p.dat", {.remove = {}, .version = 2});
  // An unreadable entry does not fail the whole patch. It is listed by id and the remaining entry
  // is still copied.
  REQUIRE(result);
  REQUIRE(result->left_out.size() == 1);
  CHECK(result->left_out.front().first == 0x06000002);
  CHECK(result->copied == 1);
  const Archive copy = opened(dir / "p.dat");
  require_sound(dir / "p.dat", copy);
  CHECK(bytes_of(copy, 0x06000001) == bytes_of(source, 0x06000001));
  CHECK(copy.directory().size() == 1);
}

TEST_CASE("a destination that exists is refused unless forced, and a stop leaves no file") {
  testkit::TempDir dir;
  testkit::ArchiveWriter writer(256);
  std::vector<DatFileEntry> entries{writer.add_file(0x06000001, test::random_bytes(100, 1))};
  writer.header.root_offset = writer.add_tree(entries);
  const Archive source = archive_of(writer.finish());
  test::write_file(dir / "there.dat", testkit::bytes_of("keep me"));

  const auto refused = writer::repair(source, dir / "there.dat");
  REQUIRE_FALSE(refused);
  CHECK(refused.error().kind == writer::WriteError::Kind::Exists);
  // The refusal must come before anything is written, so the old content is intact to the byte.
  CHECK(file_bytes(dir / "there.dat") == testkit::bytes_of("keep me"));
  CHECK(writer::repair(source, dir / "there.dat", {.force = true}));
  CHECK(opened(dir / "there.dat").directory().size() == 1);

  brackwater_dat::StopSource stop;
  // The stop is requested before repair starts, so the outcome does not depend on timing.
  stop.request_stop();
  const auto stopped = writer::repair(source, dir / "stopped.dat", {.stop = stop.get_token()});
  REQUIRE_FALSE(stopped);
  CHECK(stopped.error().kind == writer::WriteError::Kind::Stopped);
  // Nothing under the name, and no temporary file left beside it.
  CHECK(std::distance(std::filesystem::directory_iterator(dir.path()), {}) == 1);
}
