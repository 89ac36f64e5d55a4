// Writes a byte copy of an archive in which COUNT of its sound stored files,
// spread evenly over its ids, differ in their first byte: a second version of
// the same length and layout, for the benchmark of `diff` on two versions.
//
//   make_changed_copy INPUT.dat OUTPUT.dat [COUNT]   (COUNT: 300)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "brackwater_dat/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.dat OUTPUT.dat [COUNT]\n", argv[0]);
    return 2;
  }
  const std::size_t count = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 300;
  auto archive = brackwater_dat::Archive::open(argv[1]);
  if (!archive) {
    std::fprintf(stderr, "%s: does not open\n", argv[1]);
    return 1;
  }
  // The stored files a strict read takes, in id order.
  std::vector<std::uint32_t> places;
  for (const brackwater_dat::DatFileEntry& entry : archive->directory()) {
    if (!entry.is_compressed() && entry.size > 0 && archive->verdict(entry).sound()) {
      places.push_back(entry.offset);
    }
  }
  if (places.size() < count) {
    std::fprintf(stderr, "%s: only %zu sound stored files\n", argv[1], places.size());
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t k = 0; k < count; ++k) {
    // A block begins with the place of the next one; its data follows.
    const std::uint64_t at = std::uint64_t{places[places.size() * k / count]} + 4;
    image[at] = static_cast<char>(image[at] ^ 0x5A);
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
