/*
 * Tests how read_file_data follows a chain of blocks, each a four-byte next pointer followed by
 * data. RawArchive lays the blocks out by hand, so a test can choose pointers that jump, loop or
 * lead past the file's end, then opens the image from memory and counts its reads. Blocks must be
 * written before open(), which finishes the image. Expected bytes are put together from the same
 * fills the blocks were given.
 */
#include "helpers.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::IoErrorKind;
using testkit::Bytes;

namespace {

// An archive with an empty directory whose blocks the test lays out by hand.
struct RawArchive {
  explicit RawArchive(std::uint32_t block_size) : writer(block_size) {}

  // Opens the image; `reads` then counts the positional reads of the file.
  DatDatabase open() {
    auto file = testkit::memory_file(writer.finish());
    // The counter is taken before the file is moved into the database, and shared ownership keeps
    // it readable afterwards. reads() therefore needs an earlier open().
    preads_ = file->pread_counter();
    auto database = DatDatabase::open(std::move(file));
    REQUIRE(database.has_value());
    return std::move(*database);
  }
  std::size_t reads() const { return *preads_; }

  // Writes a block: its next pointer and `data` after it.
  void block(std::uint32_t at, std::uint32_t next, const Bytes& data) {
    // The length of `data` is not checked against the block size, so a test can let a block's
    // bytes run on past its room.
    Bytes bytes;
    testkit::append_u32_le(bytes, next);
    bytes.insert(bytes.end(), data.begin(), data.end());
    writer.write_raw(at, bytes);
  }

  testkit::ArchiveWriter writer;

 private:
  std::shared_ptr<const std::atomic<std::size_t>> preads_;
};

Bytes filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Null means either success or an error of another kind, so requiring a non-null result checks
// both at once. The pointer leads into `result`, which must outlive it.
const DatError::Io* io_error(const std::expected<Bytes, DatError>& result) {
  return result ? nullptr : result.error().get_if<DatError::Io>();
}

}  // namespace

TEST_CASE("size 0 reads nothing, whatever the offset") {
  RawArchive archive(1024);
  const DatDatabase database = archive.open();
  // Sampled after opening, so that reads made by open() do not count.
  const std::size_t before = archive.reads();
  for (const std::uint32_t offset : {0u, 1024u, 0xFFFFFFFFu}) {
    const auto data = database.read_file_data(offset, 0);
    REQUIRE(data.has_value());
    CHECK(data->empty());
  }
  CHECK(archive.reads() == before);
}

TEST_CASE("a chain fills its buffer from the data rooms of its blocks in order") {
  // Each 1024-byte block has room for 1020 bytes after its pointer. The chain runs 1024, 3072,
  // 2048, so reading in file order instead of pointer order would give the wrong fill.
  RawArchive archive(1024);
  archive.block(1024, 3072, filled(1020, 0xA1));
  archive.block(3072, 2048, filled(1020, 0xB2));
  archive.block(2048, 0xFFFFFF00, filled(1020, 0xC3));  // its pointer leads nowhere
  const DatDatabase database = archive.open();

  SECTION("1716 bytes over two blocks take one read a block") {
    const std::size_t before = archive.reads();
    // 1716 is 1020 from the first block and 696 from the second.
    const auto data = database.read_file_data(1024, 1716);
    REQUIRE(data.has_value());
    CHECK(*data == concat(filled(1020, 0xA1), filled(696, 0xB2)));
    CHECK(archive.reads() - before == 2);
  }
  SECTION("2040 bytes end with the second block, whatever its pointer holds") {
    // 2040 is exactly two rooms, so the bad pointer in the block at 2048 must not be followed.
    const auto data = database.read_file_data(3072, 2040);
    REQUIRE(data.has_value());
    CHECK(*data == concat(filled(1020, 0xB2), filled(1020, 0xC3)));
  }
  SECTION("a pointer past the end of the file fails with an unexpected end of file") {
    // One byte more than the room of 1020 forces the read to follow the pointer 0xFFFFFF00.
    const auto data = database.read_file_data(2048, 1021);
    REQUIRE(io_error(data) != nullptr);
    CHECK(io_error(data)->error.kind() == IoErrorKind::UnexpectedEof);
    CHECK(data.error().display() == "IO error: failed to fill whole buffer");
  }
}

TEST_CASE("the last block delivers all remaining bytes, past its own room") {
  RawArchive archive(256);
  // A next pointer of 0 marks the last block. Its room is 256 - 4 = 252 bytes, and the other 300
  // of the 552 are read straight on from the bytes behind it.
  archive.block(512, 0, concat(filled(252, 1), filled(300, 2)));
  const DatDatabase database = archive.open();
  const auto data = database.read_file_data(512, 552);
  REQUIRE(data.has_value());
  CHECK(*data == concat(filled(252, 1), filled(300, 2)));
}

TEST_CASE("a chain that claims more bytes than the file holds fails before allocating") {
  RawArchive archive(1024);
  archive.block(1024, 0, filled(1020, 7));
  const DatDatabase database = archive.open();
  // Nearly 4 GiB is asked of a file of a few kilobytes; the error is the same kind as for a
  // pointer past the end.
  const auto data = database.read_file_data(1024, 0xFFFFFFF0u);
  REQUIRE(io_error(data) != nullptr);
  CHECK(io_error(data)->error.kind() == IoErrorKind::UnexpectedEof);
}

TEST_CASE("a chain whose pointers loop ends with Corruption") {
  RawArchive archive(8);
  // The numbers keep other limits out of the way. 2000 bytes is less than the file's 2048, so the
  // size alone is no reason to fail, yet at 4 data bytes a block it needs 500 visits, more than
  // the limit of 2048 / 8 + 1 = 257.
  archive.writer.write_raw(2047, Bytes{0});  // a 2 KiB file
  archive.block(408, 408, filled(4, 9));     // points at itself
  const DatDatabase database = archive.open();
  const auto data = database.read_file_data(408, 2000);
  REQUIRE_FALSE(data.has_value());
  REQUIRE(data.error().get_if<DatError::Corruption>() != nullptr);
  CHECK(data.error().display() ==
        "Corruption detected: block chain at 0x00000198 visits more than the 257 blocks the file "
        "holds");
}

TEST_CASE("block_size below 5: refused at opening with a directory, else chain reads fail") {
  for (const std::uint32_t block_size : {0u, 1u, 4u}) {
    for (const bool with_directory : {true, false}) {
      INFO(block_size << (with_directory ? " with" : " without") << " a directory");
      // The writer is built with a workable size and only the header field is changed afterwards,
      // so the layout itself stays regular. A size of 4 is the edge case: it holds the pointer and
      // no data.
      testkit::ArchiveWriter writer(1024);
      writer.header.block_size = block_size;
      if (with_directory) writer.header.root_offset = writer.add_node({});
      const auto database = test::open_image(writer.finish());
      const std::string expected = "Corruption detected: block_size " + std::to_string(block_size) +
                                   " leaves no room for data in a block";
      if (with_directory) {
        REQUIRE_FALSE(database.has_value());
        CHECK(database.error().display() == expected);
        continue;
      }
      // With no directory to read, opening succeeds and the same message comes from the first
      // chain read.
      REQUIRE(database.has_value());
      const auto data = database->read_file_data(1024, 10);
      REQUIRE_FALSE(data.has_value());
      CHECK(data.error().display() == expected);
    }
  }
}

TEST_CASE("blocks larger than the first-block scratch read the same") {
  for (const std::uint32_t block_size : {4096u, 4100u, 8192u}) {
    INFO(block_size);
    RawArchive archive(block_size);
    // The rooms are 4092, 4096 and 8188 bytes. The second block lies two blocks on, so the chain
    // has to jump, and the read stops five bytes short of the second room.
    const std::uint32_t room = block_size - 4;
    archive.block(block_size, 3 * block_size, test::random_bytes(room, 1));
    archive.block(3 * block_size, 0, test::random_bytes(room, 2));
    const DatDatabase database = archive.open();
    const auto data = database.read_file_data(block_size, 2 * room - 5);
    REQUIRE(data.has_value());
    Bytes expected = concat(test::random_bytes(room, 1), test::random_bytes(room, 2));
    expected.resize(2 * room - 5);
    CHECK(*data == expected);
  }
}

TEST_CASE("read-ahead follows a chain that runs on, jumps, and runs on again") {
  // Blocks 1, 2, 3 in a row, then 8 and 5 far apart, then 6 and 7 in a row
  // again: at most one read a block, and the bytes in chain order.
  RawArchive archive(1024);
  const std::uint32_t order[] = {1, 2, 3, 8, 5, 6, 7};
  Bytes expected;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    const std::uint32_t next = i + 1 < std::size(order) ? order[i + 1] * 1024 : 0;
    // The index is the seed, so blocks differ and a wrong order shows up in the comparison.
    const Bytes data = test::random_bytes(1020, static_cast<std::uint32_t>(i));
    archive.block(order[i] * 1024, next, data);
    expected = concat(expected, data);
  }
  const DatDatabase database = archive.open();
  // The sizes are 6840, 4080 and 3061 bytes. They end inside the last block, exactly at the end of
  // block 8, and one byte into block 8, just after the first jump.
  for (const std::size_t size : {1020 * 7 - 300, 1020 * 4, 1020 * 3 + 1}) {
    INFO(size);
    const std::size_t before = archive.reads();
    const auto data = database.read_file_data(1024, static_cast<std::uint32_t>(size));
    REQUIRE(data.has_value());
    CHECK(*data == Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(size)));
    // This rounds up to the number of blocks touched: 3061 bytes allow (3061 + 1019) / 1020 = 4
    // reads. It is an upper bound because adjoining blocks may be fetched in one read.
    CHECK(archive.reads() - before <= (size + 1019) / 1020);
  }
}
