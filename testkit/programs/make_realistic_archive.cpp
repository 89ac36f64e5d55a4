// Writes an archive of the game's shape, damage included, for the whole-archive
// benchmarks: N entries in 1 KiB blocks over a dozen types; files from a few
// bytes to hundreds of KiB (most small, a long tail), about a third of them
// LRS-compressed; directory nodes whose two blocks lie apart with file bytes
// between them; files written in patch order, so that multi-block chains
// interleave; a few ids repeated across nodes; and about a third of the
// entries damaged, each kind of damage in turn: random bytes in a file marked
// compressed (the most common: its stream declares another length), a stream
// one byte short, a chain that loops back on itself, a chain whose next
// block lies past the end of the file, and two files whose chains share a
// block.
//
// With `random`, every block of every chain, the nodes' too, lies at a random
// slot of the whole file instead, as in an archive patched for years.
//
//   make_realistic_archive N OUTPUT.dat [random]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "testkit/archive_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

using brackwater_dat::DatFileEntry;
using testkit::Bytes;

// A size from a few bytes to hundreds of KiB: most within a block, one in
// five a few blocks, one in fifty tens of KiB, one in five hundred hundreds.
std::size_t size_of_file(std::mt19937& random) {
  const unsigned roll = random() % 500;
  if (roll == 0) return 100000 + random() % 200000;
  if (roll < 10) return 10000 + random() % 30000;
  if (roll < 110) return 1000 + random() % 3000;
  return 8 + random() % 800;
}

// Bytes that compress somewhat, as game data does: runs and repeats of a few
// symbols.
Bytes content_of(std::size_t size, std::mt19937& random) {
  Bytes out(size);
  for (std::size_t i = 0; i < size;) {
    const std::size_t run = std::min<std::size_t>(size - i, 1 + random() % 12);
    const auto symbol = static_cast<std::uint8_t>("abcdefghijklmnop"[random() % 16]);
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), run, symbol);
    i += run;
  }
  return out;
}

void write_u32(testkit::ArchiveWriter& writer, std::uint32_t at, std::uint32_t value) {
  writer.write_raw(at, Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 24)});
}

// The archive of `count` entries, its blocks laid out as `random` says.
void build(testkit::ArchiveWriter& writer, std::size_t count, bool random_layout) {
  if (!random_layout) writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Scattered);
  std::mt19937 random(5);
  static const std::uint8_t kPrefixes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                           0x08, 0x0A, 0x0D, 0x0E, 0x0F, 0x11};
  std::vector<DatFileEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = (std::uint32_t{kPrefixes[i % std::size(kPrefixes)]} << 24) |
                             static_cast<std::uint32_t>(i / std::size(kPrefixes));
    const Bytes content = content_of(size_of_file(random), random);
    const bool compressed = i % 3 == 0;
    // One entry in three is damaged, each kind in turn (mostly the first).
    const unsigned damage = i % 3 == 1 ? (random() % 10 < 6 ? 1 : 2 + random() % 4) : 0;
    DatFileEntry entry;
    if (damage == 1) {
      // Random bytes in a file marked compressed.
      Bytes noise(content.size());
      for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
      entry = writer.add_file(id, noise, 1);
    } else if (damage == 2) {
      Bytes stream = testkit::compress_lrs(content);
      ++stream[0];  // declares one byte more than it holds
      entry = writer.add_file(id, stream, 1);
    } else {
      entry = compressed ? writer.add_file(id, testkit::compress_lrs(content), 1)
                         : writer.add_file(id, content);
    }
    if (damage == 3 && entry.size > writer.room()) {
      write_u32(writer, entry.offset, entry.offset);  // its first block points back at itself
    } else if (damage == 4 && entry.size > writer.room()) {
      write_u32(writer, entry.offset, 0x7FFFFC00);  // its next block lies past the end
    } else if (damage == 5 && entry.size > writer.room() && !entries.empty()) {
      // Its chain runs on into the first block of the file before it.
      write_u32(writer, entry.offset, entries.back().offset);
    }
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  // A few ids twice, in different nodes: the later one wins on reading.
  for (std::size_t i = 997; i < entries.size(); i += 4999) {
    DatFileEntry again = entries[i];
    again.timestamp += 1;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, again);
  }
  if (!random_layout) writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Interleaved);
  writer.header.root_offset = writer.add_tree(entries);
}

}  // namespace

int main(int argc, char** argv) {
  const bool random_layout = argc == 4 && std::string_view(argv[3]) == "random";
  if (argc != 3 && !random_layout) {
    std::fprintf(stderr, "usage: %s N OUTPUT.dat [random]\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  testkit::ArchiveWriter writer(1024, 5);
  if (random_layout) {
    // As many slots as the same archive laid out in order takes, made first.
    std::size_t blocks = 0;
    {
      testkit::ArchiveWriter dry(1024, 5);
      build(dry, count, false);
      blocks = static_cast<std::size_t>(dry.size() / dry.block_size());
    }
    writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Random);
    writer.reserve_random_slots(blocks);
  }
  build(writer, count, random_layout);
  writer.write_to(argv[2]);
  return 0;
}
