/*
 * Reads archives under awkward conditions: interrupted reads, reads of one byte, an OS error in a
 * file or in the directory, and an image on disk instead of in memory. All cases but one take
 * their archive from sample_image, which keeps every file's content beside the finished image, so
 * results can be compared byte for byte. Faults are chosen when an image is opened, so one image
 * serves several runs. The Linux case drops below the database to the file handles and counts
 * descriptors around the life of a second handle.
 */
#include <cerrno>

#include "helpers.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatError;
using brackwater_dat::DatFileEntry;
using testkit::Bytes;
using testkit::Faults;

namespace {

struct Image {
  Bytes bytes;
  std::vector<std::pair<std::uint32_t, Bytes>> files;
  std::uint32_t offset_of_second = 0;
};

// Sizes run from 0 (file 0) to at most 699 bytes, so with 256-byte blocks the archive holds an
// empty file, files of one block and files whose chains must be followed.
Image sample_image() {
  testkit::ArchiveWriter writer(256);
  Image image;
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 300; ++i) {
    Bytes content = test::random_bytes(i * 13 % 700, i);
    entries.push_back(writer.add_file(0x0A000000 + i, content));
    image.files.push_back({0x0A000000 + i, std::move(content)});
  }
  // Index 2 is the file with id 0x0A000002, which is 2 * 13 = 26 bytes long and so fits in one
  // block.
  image.offset_of_second = entries[2].offset;
  writer.header.root_offset = writer.add_tree(entries);
  image.bytes = writer.finish();
  return image;
}

}  // namespace

TEST_CASE("interrupted and one-byte reads give byte-identical results") {
  const Image image = sample_image();
  for (const Faults faults :
       {Faults{.interrupt_every_other_read = true}, Faults{.one_byte_at_a_time = true},
        Faults{.interrupt_every_other_read = true, .one_byte_at_a_time = true}}) {
    const auto database = test::open_image(image.bytes, faults);
    REQUIRE(database.has_value());
    CHECK(database->directory().size() == image.files.size());
    for (const auto& [id, content] : image.files) {
      const auto data = database->get_file(id);
      REQUIRE(data.has_value());
      CHECK(*data == content);
    }
  }
}

TEST_CASE("EIO surfaces as Io with the OS error, and the handle serves other files") {
  const Image image = sample_image();
  // The failing position lies inside the only block of file 0x0A000002. The directory is written
  // after the files, so opening does not touch that position and succeeds.
  const auto database = test::open_image(image.bytes, {.eio_at = image.offset_of_second + 5});
  REQUIRE(database.has_value());
  const auto broken = database->get_file(0x0A000002);
  REQUIRE_FALSE(broken.has_value());
  const auto* io = broken.error().get_if<DatError::Io>();
  REQUIRE(io != nullptr);
  CHECK(io->error.os_code() == brackwater_dat::os_error::io_failure);
  CHECK(broken.error().display() ==
        "IO error: " +
            brackwater_dat::IoError::from_os(brackwater_dat::os_error::io_failure).display());
  // The neighbouring file is read after the failure through the same database, which shows that
  // the error does not stick to the handle.
  const auto good = database->get_file(0x0A000001);
  REQUIRE(good.has_value());
  CHECK(*good == image.files[1].second);
}

TEST_CASE("EIO while walking the directory fails opening with Io") {
  testkit::ArchiveWriter writer(1024);
  writer.header.root_offset = writer.add_node({});
  // Opening has to read the root node, so an error there must come out of open itself, not out of
  // a later read.
  const auto database = test::open_image(writer.finish(), {.eio_at = writer.header.root_offset});
  REQUIRE_FALSE(database.has_value());
  CHECK(database.error().display() ==
        "IO error: " +
            brackwater_dat::IoError::from_os(brackwater_dat::os_error::io_failure).display());
}

TEST_CASE("an archive on disk reads the same as the same bytes in memory") {
  const Image image = sample_image();
  test::TempDir dir;
  test::write_file(dir / "sample.dat", image.bytes);
  const auto on_disk = DatDatabase::open(dir / "sample.dat");
  const auto in_memory = test::open_image(image.bytes);
  REQUIRE(on_disk.has_value());
  REQUIRE(in_memory.has_value());
  CHECK(on_disk->directory().size() == in_memory->directory().size());
  for (const auto& [id, content] : image.files) {
    const auto from_disk = on_disk->get_file(id);
    REQUIRE(from_disk.has_value());
    CHECK(*from_disk == content);
  }
  // A last block that holds more than its room, read from disk.
  const auto long_tail = on_disk->read_file_data(image.offset_of_second, 600);
  REQUIRE(long_tail.has_value());
  // The file is 26 bytes long but 600 are asked for, more than its 256-byte block has. Both ways
  // of reading must agree on the bytes past the block too.
  CHECK(*long_tail == in_memory->read_file_data(image.offset_of_second, 600).value());
}

#if defined(__linux__)
// A whole-archive pass gives each thread a handle of its own on the file.
TEST_CASE("a thread's own handle reads the file opened, wherever its name goes, and goes with it",
          "[posix]") {
  const Image image = sample_image();
  test::TempDir dir;
  test::write_file(dir / "sample.dat", image.bytes);
  auto file = brackwater_dat::open_read_only(dir / "sample.dat");
  REQUIRE(file.has_value());
  // Counted once the file is open, so its own descriptor is in the base. Listing /proc/self/fd
  // takes a descriptor too, but does so in every count, so the differences hold.
  const std::size_t before = test::open_descriptor_count();
  {
    // The name given to another file since: the handle is still the one opened.
    std::filesystem::rename(dir / "sample.dat", dir / "moved.dat");
    // The impostor has the same length but holds only 0x55, so a handle that reopened the file by
    // its old name would fill its buffer and then fail the comparison.
    test::write_file(dir / "sample.dat", Bytes(image.bytes.size(), 0x55));
    std::unique_ptr<brackwater_dat::FileIo> own = (*file)->own_handle();
    REQUIRE(own != nullptr);
    CHECK(test::open_descriptor_count() == before + 1);
    Bytes mine(image.bytes.size()), shared(image.bytes.size());
    REQUIRE(brackwater_dat::read_exact_at(*own, mine, 0).has_value());
    REQUIRE(brackwater_dat::read_exact_at(**file, shared, 0).has_value());
    CHECK(mine == image.bytes);
    CHECK(shared == image.bytes);
  }
  // The second handle went out of scope with the block and must have closed its descriptor, while
  // the first is still open.
  CHECK(test::open_descriptor_count() == before);
  // A device is read through the one handle: opening it again could do more than read.
  auto device = brackwater_dat::open_read_only("/dev/null");
  REQUIRE(device.has_value());
  CHECK((*device)->own_handle() == nullptr);
  // An archive in memory has none to give.
  CHECK(testkit::memory_file(image.bytes)->own_handle() == nullptr);
}
#endif
