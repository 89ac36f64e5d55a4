// Damaged archives: where each error says the damage is, and what the strict
// read refuses that the lenient one lets through.

#include <sys/stat.h>

#include "helpers.hpp"
#include "testkit/lrs_encoder.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using brackwater_dat::utils::hex8;
using testkit::Bytes;

namespace {

constexpr std::uint32_t kNowhere = 0x7FFFFF00;

// How an archive is read: from memory, or from a file with `pread` or through
// a mapping. Every damaged archive must fail the same way on all three.
enum class Reader { Memory, Pread, Mapped };
// Both case tables below run through these three, so an error that differs between ways of reading
// shows up with the reader's name.
constexpr Reader kReaders[] = {Reader::Memory, Reader::Pread, Reader::Mapped};
const char* name_of(Reader reader) {
  return reader == Reader::Memory ? "memory" : reader == Reader::Pread ? "pread" : "mapped";
}

// The file-backed readers get a new file name per call, so an archive that an earlier handle may
// still have open or mapped is not overwritten. The directory is static and therefore outlives the
// handles the tests hold.
std::expected<DatDatabase, DatError> open_with(Reader reader, testkit::Bytes image) {
  if (reader == Reader::Memory) return test::open_image(std::move(image));
  static const test::TempDir dir;
  static int serial = 0;
  const auto path = dir / ("archive-" + std::to_string(serial++) + ".dat");
  test::write_file(path, image);
  return DatDatabase::open(path, {.mapped = reader == Reader::Mapped});
}

// An archive whose blocks a test may lay out by hand before the directory goes in.
struct Plan {
  explicit Plan(std::uint32_t block_size = 1024, Reader reader = Reader::Memory)
      : writer(block_size), reader(reader) {}

  // Writes a raw block as a little-endian pointer to the next block followed by its data. With
  // 1024-byte blocks that is 4 + 1020 bytes, which is why the cases below pass 1020 bytes. Passing
  // the block's own offset as next makes a loop.
  void block(std::uint32_t at, std::uint32_t next, const Bytes& data) {
    Bytes bytes;
    testkit::append_u32_le(bytes, next);
    bytes.insert(bytes.end(), data.begin(), data.end());
    writer.write_raw(at, bytes);
  }
  // Builds the directory from the entries collected so far, so all blocks and entries must be in
  // place before the call.
  std::expected<DatDatabase, DatError> open() {
    writer.header.root_offset = writer.add_tree(entries);
    return open_with(reader, writer.finish());
  }

  testkit::ArchiveWriter writer;
  Reader reader;
  std::vector<DatFileEntry> entries;
};

}  // namespace

TEST_CASE("errors from a damaged archive carry the position of the damage and the file id") {
  struct Case {
    const char* name;
    std::function<std::expected<Bytes, DatError>(Plan&)> damage;  // returns the failing read
    DatError::Kind kind;
    // Zero stands for "the offset in first_block", which is known only after the damage function
    // has laid out the archive.
    std::uint64_t position;
    // Empty when the damage is in the directory itself, where no file is being read.
    std::optional<std::uint32_t> file_id;
    std::string detail;
  };
  // The damage functions set this through their captured reference, and the position check reads
  // it after they return.
  std::uint32_t first_block = 0;
  const std::vector<Case> cases = {
      {"a size beyond the file's length",
       [&](Plan& p) {
         first_block = p.writer.add_chain(Bytes(100, 1));
         // The chain is sound and holds 100 bytes; only the size in the entry is wrong. 0xFFFFFF00
         // is the 4294967040 in the expected detail, more than the whole 4096-byte image.
         p.entries.push_back(test::entry(0x01000002, first_block, 0xFFFFFF00));
         return p.open()->get_file(0x01000002);
       },
       DatError::Kind::Io, 0, 0x01000002, "chain claims 4294967040 bytes of a 4096-byte file"},
      {"a block past the end of the file",
       [](Plan& p) {
         // No block is written at this offset. The position expected is the offset itself, taken
         // from the table because it is not zero.
         p.entries.push_back(test::entry(0x01000003, kNowhere, 10));
         return p.open()->get_file(0x01000003);
       },
       DatError::Kind::Io, kNowhere, 0x01000003, ""},
      {"a chain whose pointers loop",
       [&](Plan& p) {
         first_block = p.writer.reserve_block();
         p.block(first_block, first_block, Bytes(1020, 9));
         // Writing one byte at 8191 stretches the image to at least 8192 bytes. The claimed 8000
         // bytes then fit in the file, so the size check lets the entry pass and the loop is what
         // fails.
         p.writer.write_raw(8191, Bytes{0});
         p.entries.push_back(test::entry(0x01000004, first_block, 8000));
         // Uses the strict read because the lenient one follows a looping chain without complaint.
         return p.open()->get_file_exact(0x01000004);
       },
       DatError::Kind::Corruption, 0, 0x01000004, ""},
      {"a node that declares 62 entries",
       [&](Plan& p) -> std::expected<Bytes, DatError> {
         testkit::Node node;
         for (std::uint32_t i = 0; i < 61; ++i) node.entries.push_back(test::entry(i + 1));
         // Overrides the stored count while the node still holds 61 entries, the most it has room
         // for.
         node.entry_count = 62;
         first_block = p.writer.add_node(node);
         p.writer.header.root_offset = first_block;
         // The root node is read while opening, so the failure comes from the open call. Wrapping
         // its error gives it the same result type as the cases that fail in a file read.
         return std::unexpected(open_with(p.reader, p.writer.finish()).error());
       },
       DatError::Kind::BinRead, 0, std::nullopt, "node declares 62 entries, room for 61"},
  };
  for (const Case& c : cases) {
    for (const Reader reader : kReaders) {
      INFO(c.name << ", " << name_of(reader));
      // Each reader gets a new plan, since the damage function writes blocks and entries into it.
      Plan plan(1024, reader);
      const auto result = c.damage(plan);
      REQUIRE_FALSE(result.has_value());
      const DatError& error = result.error();
      CHECK(error.kind() == c.kind);
      CHECK(error.position() == (c.position != 0 ? c.position : first_block));
      CHECK(error.file_id() == c.file_id);
      CHECK(error.context().detail == c.detail);
    }
  }
}

TEST_CASE("a node's entry-count error keeps its frame and shows the node in its text") {
  Plan plan;
  testkit::Node node;
  // The count alone triggers the error; the node holds no entries of its own.
  node.entry_count = 70;
  const std::uint32_t root = plan.writer.add_node(node);
  plan.writer.header.root_offset = root;
  const auto database = test::open_image(plan.writer.finish());
  REQUIRE_FALSE(database.has_value());
  const auto* bin_read = database.error().get_if<DatError::BinRead>();
  REQUIRE(bin_read != nullptr);
  // The one frame names the field whose reading failed, as for a node whose bytes run out inside
  // an entry. The declared count and the node's offset are found in the debug text instead.
  REQUIRE(bin_read->error.frames().size() == 1);
  CHECK(bin_read->error.frames()[0].message == "While parsing field 'bit_flags' in DatFileEntry");
  CHECK(database.error().debug().ends_with(" (node declares 70 entries, room for 61) at 0x" +
                                           hex8(root) + ")"));
}

TEST_CASE("the strict read refuses what the lenient read lets through") {
  struct Case {
    const char* name;
    std::function<void(Plan&)> build;  // stores file 0x0A000001
    // Empty means that the strict read must succeed.
    std::optional<DatError::Kind> strict;
    std::string detail;
  };
  // Offset of the block that is visited twice, set by the two looping cases and used in the
  // position and text checks.
  std::uint32_t looped = 0;
  // A long run followed by a different tail, 5003 bytes in all, so the sound case has both
  // repeated and unrepeated data to restore.
  const Bytes text = testkit::bytes_of(std::string(5000, 'q') + "end");
  const std::vector<Case> cases = {
      {"a stream that decodes short",
       [](Plan& p) {
         // The stream claims 100 bytes, but its body yields only the eight from 61 to 68.
         p.entries.push_back(
             p.writer.add_file(0x0A000001, test::lrs_stream(100, "00 61 62 63 64 65 66 67 68"), 1));
       },
       DatError::Kind::DecompressionFailed, "declared 100 bytes, produced 8"},
      {"a stream under 4 bytes",
       [](Plan& p) {
         // Two bytes cannot even hold the 4-byte size that starts a stream.
         p.entries.push_back(p.writer.add_file(0x0A000001, Bytes{0xAB, 0xCD}, 1));
       },
       DatError::Kind::DecompressionFailed, "stream of 2 bytes, too short for its 4-byte size"},
      {"a chain whose block points at itself",
       [&](Plan& p) {
         looped = p.writer.reserve_block();
         p.block(looped, looped, Bytes(1020, 0x11));
         // At 1020 data bytes a block, 3000 bytes need three blocks, so the read has to come back
         // to this one.
         p.entries.push_back(test::entry(0x0A000001, looped, 3000));
       },
       DatError::Kind::Corruption, ""},
      {"a chain that loops back two blocks",
       [&](Plan& p) {
         const std::uint32_t a = p.writer.reserve_block();
         const std::uint32_t b = p.writer.reserve_block();
         const std::uint32_t c = p.writer.reserve_block();
         p.block(a, b, Bytes(1020, 1));
         p.block(b, c, Bytes(1020, 2));
         p.block(c, a, Bytes(1020, 3));
         // The chain runs a, b, c and back to a. A size of 4 * 1020 needs a fourth block, so a is
         // the first one met twice; with 3 * 1020 the read would end before the loop closed.
         looped = a;
         p.entries.push_back(test::entry(0x0A000001, a, 4 * 1020));
       },
       DatError::Kind::Corruption, ""},
      {"a sound compressed file",
       [&](Plan& p) {
         p.entries.push_back(p.writer.add_file(0x0A000001, testkit::compress_lrs(text), 1));
       },
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    for (const Reader reader : kReaders) {
      INFO(c.name << ", " << name_of(reader));
      Plan plan(1024, reader);
      c.build(plan);
      const auto database = plan.open();
      // Opening must succeed in all these cases: the damage is in a file's data, and the directory
      // is sound.
      REQUIRE(database.has_value());
      const auto lenient = database->get_file(0x0A000001);
      REQUIRE(lenient.has_value());
      const auto strict = database->get_file_exact(0x0A000001);
      // Through the entry in hand the verdicts are those through the id.
      const DatFileEntry& entry = *database->directory().find(0x0A000001);
      std::vector<std::uint8_t> buffer;
      REQUIRE(database->get_file(entry, buffer).has_value());
      CHECK(buffer == *lenient);
      const auto by_entry = database->get_file_exact(entry, buffer);
      // The two strict reads must agree on the verdict first, so that the branches below touch a
      // value or an error that both have.
      REQUIRE(by_entry.has_value() == strict.has_value());
      if (strict) {
        CHECK(buffer == *strict);
      } else {
        CHECK(by_entry.error().display() == strict.error().display());
        CHECK(by_entry.error().context().detail == strict.error().context().detail);
      }
      if (!c.strict) {
        REQUIRE(strict.has_value());
        CHECK(*strict == text);
        CHECK(*strict == *lenient);
        // The sound case ends here, because the checks below dereference c.strict.
        continue;
      }
      REQUIRE_FALSE(strict.has_value());
      CHECK(strict.error().kind() == *c.strict);
      CHECK(strict.error().file_id() == 0x0A000001u);
      if (*c.strict == DatError::Kind::DecompressionFailed) {
        CHECK(strict.error().display() == "Failed to recover compressed file 0A000001");
        CHECK(strict.error().context().detail == c.detail);
      } else {
        // In both looping cases the revisited block is also the chain's first, so the same offset
        // serves as position, chain start and repeated block.
        CHECK(strict.error().position() == looped);
        CHECK(strict.error().display() ==
              "Corruption detected: block chain of file 0A000001 at 0x" + hex8(looped) +
                  " visits block 0x" + hex8(looped) + " twice");
      }
    }
  }
}

TEST_CASE("opening a named pipe fails at once instead of waiting for a writer", "[posix]") {
#ifdef _WIN32
  // The tag lets a run on Windows leave this case out; if it is run there anyway, it fails instead
  // of passing with nothing checked.
  FAIL("makes a POSIX named pipe");
#else
  test::TempDir dir;
  const auto fifo = dir / "pipe.dat";
  // A plain blocking open of a pipe for reading waits until some process opens it for writing. No
  // writer exists here, so such an open would hang the test.
  REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
  const auto database = DatDatabase::open(fifo);
  REQUIRE_FALSE(database.has_value());
  const auto* path_error = database.error().get_if<DatError::PathError>();
  REQUIRE(path_error != nullptr);
  // ENXIO is error 6 on Linux, the number at the end of the expected text.
  CHECK(path_error->source.os_code() == ENXIO);
  CHECK(database.error().display() ==
        "Failed to open file at " + fifo.string() + ": is a named pipe, not a file (os error 6)");
#endif
}
