// Writes the archive of the mount's tests of large files, which the kernel
// reads a piece at a time: a compressed file of 1 MiB, a stored one of 600 KiB,
// and a compressed one of 900 KiB whose stream ends early (damaged); an empty
// file; and a stored one of 3 MiB, which the mount reads from the blocks that
// hold each piece.
//
//   make_mount_archive OUTPUT.dat

#include <cstdio>
#include <random>
#include <string>

#include "testkit/archive_writer.hpp"
#include "testkit/lrs_encoder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.dat\n", argv[0]);
    return 2;
  }
  std::mt19937 random(11);
  std::string text;
  while (text.size() < (1 << 20)) text += "line " + std::to_string(random() % 5000) + " of text\n";
  text.resize(1 << 20);
  testkit::Bytes noise(600 << 10);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  testkit::Bytes large(3 << 20);
  for (auto& byte : large) byte = static_cast<std::uint8_t>(random());
  testkit::Bytes cut = testkit::compress_lrs(testkit::bytes_of(text.substr(0, 900 << 10)));
  cut.resize(cut.size() / 2);  // declares 900 KiB, expands to fewer

  testkit::ArchiveWriter writer(1024);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x06000001, testkit::compress_lrs(testkit::bytes_of(text)), 1),
      writer.add_file(0x06000002, noise),
      writer.add_file(0x06000003, cut, 1),
      writer.add_file(0x06000004, {}),
      writer.add_file(0x06000005, large),
  };
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[1]);
  return 0;
}
