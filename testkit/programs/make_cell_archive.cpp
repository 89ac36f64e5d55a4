// Writes a small archive of the cell kind (blocks of 256 bytes, dataset 2),
// whose files are typed by the low word of their ids: two landblocks' 0xFFFF
// and 0xFFFE files and a cell of each. Beside a portal archive it makes a
// client's folder of two kinds.
//
//   make_cell_archive OUTPUT.dat

#include <algorithm>
#include <cstdio>
#include <string>

#include "testkit/archive_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.dat\n", argv[0]);
    return 2;
  }
  testkit::ArchiveWriter writer(256);
  writer.header.dataset = 2;
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (const std::uint32_t landblock : {0x0A0B0000u, 0x1234000u}) {
    for (const std::uint32_t low : {0x0100u, 0xFFFEu, 0xFFFFu}) {
      const std::uint32_t id = landblock | low;
      std::string bytes = "cell " + std::to_string(id) + " ";
      bytes.resize(300 + low % 7, '.');  // two blocks each
      entries.push_back(writer.add_file(id, testkit::bytes_of(bytes)));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  writer.header.root_offset = writer.add_tree(entries);
  writer.write_to(argv[1]);
  return 0;
}
