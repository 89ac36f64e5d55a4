// Writes a sample portal archive: a few thousand files of several content
// types in a directory three levels deep, among them a few dozen DID mapper
// records with tables of realistic size, some of them stored compressed.
//
//   make_sample_archive OUTPUT.dat

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

// Builds each file's bytes from one seeded generator, stores them through the archive writer,
// gathers the returned entries, sorts them by id and hands them to the writer as a tree, whose
// root position goes into the header before the image is written. Since all content, and the
// writer's own seed, come from that one sequence of draws, adding, dropping or moving a draw
// changes everything generated after it.
constexpr std::uint8_t kOtherTypes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0D, 0x0E,
                                        0x0F, 0x10, 0x11, 0x13, 0x14, 0x20, 0x22, 0x27, 0x30, 0x31};
constexpr int kOtherFiles = 6000;
constexpr int kDidMappers = 36;

testkit::Bytes name_bytes(std::mt19937_64& random, std::uint32_t key) {
  static const char* const kWords[] = {"Sword", "Shield", "Robe",  "Amulet", "Portal",
                                       "Golem", "Drake",  "Spell", "Scroll", "Lantern"};
  std::string name = kWords[random() % 10];
  name += "_" + std::to_string(key % 10000);
  testkit::Bytes out(name.begin(), name.end());
  // 0xE9 alone at the end is not valid UTF-8, so a reader that assumes UTF-8 fails on these names.
  if (random() % 16 == 0) out.push_back(0xE9);  // a windows-1252 letter now and then
  return out;
}

testkit::Bytes did_mapper(std::mt19937_64& random, std::uint32_t id) {
  testkit::DidMapperRecord r;
  r.id = id;
  r.lead_bytes = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), 0, 1};
  // The low 24 bits are zero, so adding a row number below 3000 never carries into the top byte,
  // which stays in 0x01 to 0x30.
  const std::uint32_t base = 0x01000000u * (1 + static_cast<std::uint32_t>(random() % 0x30));
  // Yields 0 to most - 1, so a table can come out empty.
  const auto count = [&](std::uint64_t most) { return random() % most; };
  for (std::uint64_t k = 0, n = count(3000); k < n; ++k) {
    r.client_ids.push_back({static_cast<std::uint32_t>(k), base + static_cast<std::uint32_t>(k)});
  }
  for (std::uint64_t k = 0, n = count(1500); k < n; ++k) {
    // Names are keyed by the values of client_ids, not its keys; the two counts are drawn
    // separately, so some ids may lack a name and some names an id.
    const auto key = base + static_cast<std::uint32_t>(k);
    r.client_names.push_back({key, name_bytes(random, key)});
  }
  for (std::uint64_t k = 0, n = count(800); k < n; ++k) {
    r.server_ids.push_back(
        {static_cast<std::uint32_t>(k * 3), base + static_cast<std::uint32_t>(k)});
  }
  for (std::uint64_t k = 0, n = count(400); k < n; ++k) {
    const auto key = static_cast<std::uint32_t>(k * 7);
    r.server_names.push_back({key, name_bytes(random, key)});
  }
  return testkit::encode_did_mapper(r);
}

testkit::Bytes other_content(std::mt19937_64& random) {
  // 64 to 6063 bytes, which at 1020 data bytes a block makes chains of one to six blocks.
  testkit::Bytes out(64 + random() % 6000);
  const bool repetitive = random() % 2 == 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = repetitive ? static_cast<std::uint8_t>("brackwater sample "[i % 18])
                        : static_cast<std::uint8_t>(random());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.dat\n", argv[0]);
    return 2;
  }
  try {
    std::mt19937_64 random(20261215);
    testkit::ArchiveWriter writer(1024, random());
    std::vector<brackwater_dat::DatFileEntry> entries;
    for (int i = 0; i < kOtherFiles; ++i) {
      // The index i is unique over the whole loop, so ids never repeat, and type 0x25 is left to
      // the DID mappers.
      const std::uint32_t id = std::uint32_t{kOtherTypes[i % std::size(kOtherTypes)]} << 24 |
                               static_cast<std::uint32_t>(i);
      testkit::Bytes content = other_content(random);
      // With 20 types in rotation, every fifth file always falls on types 0x01, 0x06, 0x0F and
      // 0x20, whose files are thus all compressed, noise included.
      const bool compress = i % 5 == 0;
      entries.push_back(compress ? writer.add_file(id, testkit::compress_lrs(content), 1)
                                 : writer.add_file(id, content));
    }
    for (int i = 0; i < kDidMappers; ++i) {
      const std::uint32_t id = 0x25000001u + static_cast<std::uint32_t>(i);
      const testkit::Bytes record = did_mapper(random, id);
      entries.push_back(i % 3 == 0 ? writer.add_file(id, testkit::compress_lrs(record), 1)
                                   : writer.add_file(id, record));
    }
    // A B-tree in id order, as a sound archive's directory is.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    writer.header.root_offset = writer.add_tree(entries);
    // Must follow add_tree, which still appends blocks; measured earlier, the size would leave out
    // the directory.
    writer.header.file_size = static_cast<std::uint32_t>(writer.finish().size());
    writer.write_to(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
