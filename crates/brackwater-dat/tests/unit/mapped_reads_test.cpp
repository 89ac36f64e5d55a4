// Reads through a mapping of the file give what `pread` gives, and where no
// mapping can be made the file is read with `pread` instead.

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "../../src/posix/file_mapping.hpp"
#endif
#include "helpers.hpp"
#include "testkit/lrs_encoder.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::DatFileEntry;

#ifndef _WIN32
namespace {

// Stands in for mmap and fails the way it does, with errno set and MAP_FAILED returned, so the
// fallback can be tested without running out of memory.
void* failing_map(void*, std::size_t, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}

}  // namespace
#endif

TEST_CASE("a realistic archive reads the same through a mapping, a failed mapping and pread",
          "[posix]") {
#ifdef _WIN32
  // Run on Windows, the case fails instead of passing without having compared anything.
  FAIL("maps a POSIX descriptor");
#else
  testkit::ArchiveWriter writer(1024);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const auto content = test::random_bytes(i * 37 % 5000, i);
    // Every fourth file is stored compressed, beginning with file 0, whose content is empty.
    entries.push_back(i % 4 ? writer.add_file(0x06000000 + i, content)
                            : writer.add_file(0x06000000 + i, testkit::compress_lrs(content), 1));
  }
  writer.header.root_offset = writer.add_tree(entries);
  test::TempDir dir;
  const auto path = dir / "realistic.dat";
  writer.write_to(path);

  const auto positional = DatDatabase::open(path);
  const auto mapped = DatDatabase::open(path, {.mapped = true});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  REQUIRE(fd >= 0);
  auto kept = testkit::memory_file(writer.finish());
  // Taken before the move, so that the check below can tell whether the very same object came back
  // or a new one around it.
  const auto* kept_address = kept.get();
  auto fallback_file = brackwater_dat::detail::map_or_keep(std::move(kept), fd, 1, &failing_map);
  CHECK(fallback_file.get() == kept_address);  // no mapping: the file itself, read with pread
  const auto fallback = DatDatabase::open(std::move(fallback_file));
  ::close(fd);

  // All three must have opened with the full directory before the loop below reads through them.
  for (const auto* database : {&positional, &mapped, &fallback}) {
    REQUIRE(database->has_value());
    REQUIRE((*database)->directory().size() == entries.size());
  }
  CHECK(mapped->header() == positional->header());
  for (const DatFileEntry& entry : entries) {
    const auto expected = positional->get_file_exact(entry.id);
    REQUIRE(expected.has_value());
    CHECK(mapped->get_file_exact(entry.id).value() == *expected);
    CHECK(fallback->get_file_exact(entry.id).value() == *expected);
    CHECK(*mapped->directory().find(entry.id) == entry);
  }
#endif
}

TEST_CASE("files that cannot be mapped open with pread") {
  test::TempDir dir;
  test::write_file(dir / "empty.dat", {});
  const auto empty = DatDatabase::open(dir / "empty.dat", {.mapped = true});
  REQUIRE_FALSE(empty.has_value());
  // The message is that of a short read, so the empty file got past the mapping step and failed
  // only when its header was read.
  CHECK(empty.error().display().starts_with("Binary read error: failed to fill whole buffer"));
  const auto folder = DatDatabase::open(dir.path(), {.mapped = true});
  REQUIRE_FALSE(folder.has_value());
#ifdef _WIN32
  CHECK(folder.error().display().starts_with("Failed to open file at "));
#else
  // POSIX lets a directory be opened for reading and refuses the read itself, so the error comes
  // later than on Windows, where opening already fails.
  CHECK(folder.error().display().starts_with("Binary read error: Is a directory (os error 21)"));
#endif
}
