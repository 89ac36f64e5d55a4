/*
 * Builds small archives with ArchiveWriter, opens them as databases and checks FileLayout against
 * bytes known beforehand. A layout is made from a database and a directory entry, then asked for
 * ranges of the file. The first test compares those ranges with the content for several block
 * arrangements; the second expects making the layout to fail, before any range is read.
 */
#include <catch2/catch.hpp>

#include "brackwater_dat/file_layout.hpp"
#include "helpers.hpp"

using brackwater_dat::DatDatabase;
using brackwater_dat::FileLayout;
using Order = testkit::ArchiveWriter::BlockOrder;

TEST_CASE("a file's layout reads any range of it as the whole read gives it") {
  // Each block starts with a 4-byte pointer, so 1024-byte blocks hold 1020 bytes of content and
  // 5-byte blocks just one, which makes a chain of 200,000 blocks.
  const struct Layout {
    const char* name;
    std::uint32_t block_size;
    Order order;
    bool spill;  // the last block's pointer 0 with the rest after it
  } layouts[] = {
      {"contiguous blocks", 1024, Order::Contiguous, false},
      {"shuffled blocks", 1024, Order::Shuffled, false},
      {"scattered blocks", 256, Order::Scattered, false},
      {"blocks of 5 bytes", 5, Order::Contiguous, false},
      {"a first block that spills", 1024, Order::Contiguous, true},
  };
  for (const Layout& l : layouts) {
    INFO(l.name);
    testkit::ArchiveWriter writer(l.block_size);
    writer.set_block_order(l.order);
    const testkit::Bytes content = test::random_bytes(200'000, l.block_size);
    brackwater_dat::DatFileEntry entry;
    if (l.spill) {
      // One block whose zero pointer leaves the other bytes to follow it.
      const std::uint32_t first = writer.reserve_block();
      // Reserves enough space for the content to run on after the first block. With room for 1020
      // bytes, 200,000 / 1020 + 2 is 198, so 197 more blocks are reserved, and the 198 together
      // exceed the 200,004 bytes needed.
      for (std::uint32_t k = 1; k < content.size() / writer.room() + 2; ++k) writer.reserve_block();
      // Writing starts 4 bytes in so that the first block's pointer stays as it is; the content
      // then runs straight over the later blocks, pointers included.
      writer.write_raw(first + 4, content);
      entry = {.id = 0x06000001, .offset = first, .size = static_cast<std::uint32_t>(content.size())};
    } else {
      entry = writer.add_file(0x06000001, content);
    }
    writer.header.root_offset = writer.add_tree(std::span(&entry, 1));
    const auto database = test::open_image(writer.finish());
    REQUIRE(database.has_value());
    REQUIRE(database->get_file(entry.id) == content);
    const auto layout = FileLayout::of(*database, *database->directory().find(entry.id));
    REQUIRE(layout.has_value());
    CHECK(layout->size() == content.size());
    const std::uint64_t room = l.block_size - 4;
    const struct Range {
      std::uint64_t offset;
      std::size_t size;
    } ranges[] = {
        {0, 1},          {0, 128 << 10},        {room - 1, 2},        {room, room},
        {3 * room + 7, 65'537}, {100'000, 100'000}, {199'999, 10}, {200'000, 10},
        {250'000, 10},
    };
    for (const Range& r : ranges) {
      INFO("offset " << r.offset << ", " << r.size << " bytes");
      std::vector<std::uint8_t> out(r.size, 0xEE);
      const auto got = layout->read(*database, r.offset, out);
      REQUIRE(got.has_value());
      const std::size_t expected =
          r.offset >= content.size() ? 0 : std::min<std::size_t>(r.size, content.size() - r.offset);
      REQUIRE(*got == expected);
      // The start is capped at the content's size because an iterator must not move past the end,
      // as offset 250,000 would make it do even though no bytes are compared.
      CHECK(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected),
                       content.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, content.size()))));
    }
  }
}

TEST_CASE("a file's layout fails where its chain or the archive ends") {
  const struct Case {
    const char* name;
    std::uint32_t size;  // of the entry, over a chain of one block
    std::uint32_t next;  // that block's pointer (0x7FFFFF00: past the end of the file)
  } cases[] = {
      {"a size past the end of the file", 8 << 20, 0},
      {"a pointer past the end of the file", 3000, 0x7FFFFF00},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    testkit::ArchiveWriter writer(1024);
    const std::uint32_t first = writer.reserve_block();
    // The pointer is stored lowest byte first: 0x7FFFFF00 becomes 00 FF FF 7F.
    const std::uint8_t next[4] = {static_cast<std::uint8_t>(c.next), static_cast<std::uint8_t>(c.next >> 8),
                                  static_cast<std::uint8_t>(c.next >> 16), static_cast<std::uint8_t>(c.next >> 24)};
    writer.write_raw(first, next);
    const brackwater_dat::DatFileEntry entry{.id = 0x06000001, .offset = first, .size = c.size};
    writer.header.root_offset = writer.add_tree(std::span(&entry, 1));
    const auto database = test::open_image(writer.finish());
    REQUIRE(database.has_value());
    const auto layout = FileLayout::of(*database, *database->directory().find(entry.id));
    REQUIRE_FALSE(layout.has_value());
    CHECK(layout.error().get_if<brackwater_dat::DatError::Io>() != nullptr);
    // The error must also name the file it arose in, through its context.
    CHECK(layout.error().context().file_id == entry.id);
  }
}
