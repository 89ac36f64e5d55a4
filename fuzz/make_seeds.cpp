// Writes the seed corpora of the fuzz targets, one folder per target.
//
//   make_seeds OUTPUT_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// Missing parent folders are made on the way. `trunc` replaces a seed of the same name, so a
// second run leaves no old tail behind, but files under other names stay.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Fills all four tables with `entries` rows each, and `form` goes to the encoder as the form of
// the counts. Row 3, for example, is client id {3, 15} and server id {6, 3}; with 0 entries every
// table is empty.
Bytes record(std::uint32_t id, std::uint32_t entries, testkit::CountForm form) {
  testkit::DidMapperRecord r;
  r.id = id;
  r.count_form = form;
  r.lead_bytes = {0xFF, 1, 2, 3};
  for (std::uint32_t k = 0; k < entries; ++k) {
    r.client_ids.push_back({k, k * 5});
    r.client_names.push_back({k, testkit::bytes_of("name" + std::to_string(k))});
    r.server_ids.push_back({k * 2, k});
    r.server_names.push_back({k, {0xEF, 0xBB, 0xBF, 'x', 0xC3, 0xA9}});
  }
  return testkit::encode_did_mapper(r);
}

// File i is a mapper record of i % 4 rows under id 0x25000000 + i, stored plain when i is even and
// compressed, with flag 1, when it is odd. `nested` needs at least one file, because it takes
// `entries.back()`.
Bytes archive(std::uint32_t block_size, int files, bool nested) {
  testkit::ArchiveWriter writer(block_size, files);
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (int i = 0; i < files; ++i) {
    const auto id = 0x25000000u + static_cast<std::uint32_t>(i);
    const Bytes content =
        record(id, static_cast<std::uint32_t>(i % 4), testkit::CountForm::Shortest);
    entries.push_back(i % 2 ? writer.add_file(id, testkit::compress_lrs(content), 1)
                            : writer.add_file(id, content));
  }
  if (nested) {
    // The leaf is written before the root, since the root's branch holds what `add_node` returned
    // for it. With 4 files the leaf takes 25000003 and the root keeps the other three.
    testkit::Node leaf;
    leaf.entries = {entries.back()};
    testkit::Node root;
    root.branches[0] = writer.add_node(leaf);
    entries.pop_back();
    root.entries = entries;
    writer.header.root_offset = writer.add_node(root);
  } else {
    writer.header.root_offset = writer.add_tree(entries);
  }
  return writer.finish();
}

// Archives with the damage the check names, for fuzz_check: two files whose
// chains meet, an entry inside another's block, an id listed twice, and a
// record that lists a key twice.
Bytes damaged_archive(int shape) {
  testkit::ArchiveWriter writer(256);
  writer.set_block_order(testkit::ArchiveWriter::BlockOrder::Contiguous);
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (std::uint32_t k = 0; k < 4; ++k) {
    // Sizes are 300, 500, 700 and 900 bytes, all larger than one 256-byte block, so each file
    // needs a chain of several.
    entries.push_back(writer.add_file(0x06000001 + k, Bytes(300 + 200 * k, static_cast<std::uint8_t>(k))));
  }
  testkit::DidMapperRecord twice;
  twice.id = 0x25000001;
  twice.client_ids = {{1, 2}, {1, 3}};
  // This record is in every shape, so each of the three archives carries the repeated key besides
  // its own damage.
  entries.push_back(writer.add_file(0x25000001, testkit::compress_lrs(testkit::encode_did_mapper(twice)), 1));
  // The blocks are already written here. Each case alters only the directory entries, which must
  // happen before `add_tree` stores them.
  switch (shape) {
    case 0:  // 06000004 runs into 06000003's chain
      // Only the offset changes: the entry still claims 900 bytes, while the chain it now starts
      // on was written for 700.
      entries[3].offset = entries[2].offset;
      break;
    case 1:  // 06000004 starts inside 06000002's first block
      entries[3].offset = entries[1].offset + 8;
      break;
    default:  // 06000002 listed twice, the second copy pointing elsewhere
      entries.push_back(entries[1]);
      // The copy keeps the 500-byte size of 06000002 but starts at the 300-byte file.
      entries.back().offset = entries[0].offset;
      break;
  }
  writer.header.root_offset = writer.add_tree(entries);
  return writer.finish();
}

}  // namespace

// Each folder is named after the target that reads it, and the seeds take the form that target
// expects as raw input.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  write(out / "fuzz_archive", "empty-directory", archive(1024, 0, false));
  write(out / "fuzz_archive", "portal-3", archive(1024, 3, false));
  write(out / "fuzz_archive", "nested-256", archive(256, 4, true));
  write(out / "fuzz_archive", "small-blocks", archive(64, 2, false));

  const std::string text = "the quick brown fox jumps over the lazy dog; the quick brown fox";
  // These are compressed streams, because the target hands its input straight to the decoder.
  write(out / "fuzz_lrs", "text", testkit::compress_lrs(testkit::bytes_of(text)));
  write(out / "fuzz_lrs", "zeros", testkit::compress_lrs(Bytes(300, 0)));
  write(out / "fuzz_lrs", "record",
        testkit::compress_lrs(record(0x25000001, 5, testkit::CountForm::Two)));

  write(out / "fuzz_check", "shared-chain", damaged_archive(0));
  write(out / "fuzz_check", "misplaced", damaged_archive(1));
  write(out / "fuzz_check", "listed-twice", damaged_archive(2));
  write(out / "fuzz_check", "portal-3", archive(1024, 3, false));
  // Choices for the archive of chains, as a seeded run of the property test makes them.
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    // The standard fixes this generator's output for a given seed, so every run writes the same
    // bytes. The cast keeps the low 8 bits of each number.
    std::mt19937_64 random(seed);
    Bytes choices(1200);
    for (auto& b : choices) b = static_cast<std::uint8_t>(random());
    write(out / "fuzz_reference", "choices-" + std::to_string(seed), choices);
  }
  // Choices for the writer's entries and header.
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    // With the same seeds as above, the first 1200 bytes of each file equal those of its namesake
    // in fuzz_reference.
    std::mt19937_64 random(seed);
    Bytes choices(4000);
    for (auto& b : choices) b = static_cast<std::uint8_t>(random());
    write(out / "fuzz_writer", "choices-" + std::to_string(seed), choices);
  }
  // Plain bytes here, unlike fuzz_lrs: this target compresses its input itself.
  write(out / "fuzz_lrs_round_trip", "text", testkit::bytes_of("brackwater brackwater sample text"));
  write(out / "fuzz_lrs_round_trip", "record", record(0x25000001, 5, testkit::CountForm::Two));
  write(out / "fuzz_lrs_round_trip", "empty", Bytes{});

  for (const auto form :
       {testkit::CountForm::One, testkit::CountForm::Two, testkit::CountForm::Four}) {
    // The enumerator's number goes into the name, so that the forms do not overwrite one another.
    write(out / "fuzz_did_mapper", "record-" + std::to_string(static_cast<int>(form)),
          record(0x25000001, 3, form));
  }
  write(out / "fuzz_did_mapper", "minimal", record(0x25000002, 0, testkit::CountForm::One));

  // One lone byte, then numbers and strings in turn, appended to a single buffer.
  Bytes packed = {0x55};
  testkit::append_compressed_u32(packed, 300);
  testkit::append_pstring(packed, {0xFF, 0xFE, 0x41, 0x00, 0x00, 0xD8});
  testkit::append_compressed_u32(packed, 0x01020304);
  testkit::append_pstring(packed, {0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC, 0xF0});
  testkit::append_compressed_u32(packed, 5, testkit::CountForm::Four);
  testkit::append_pstring(packed, {0x80, 0x81, 0x9F, 0xFF});
  write(out / "fuzz_packed", "mixed", packed);
  return 0;
}
