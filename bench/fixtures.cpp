#include "fixtures.hpp"

#include <malloc.h>

#include <algorithm>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "testkit/archive_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace bench {
namespace {

struct Scratch {
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brackwater-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

const std::filesystem::path& directory_archive(std::size_t entries) {
  static std::map<std::size_t, std::filesystem::path> written;
  auto [it, fresh] = written.try_emplace(entries);
  if (fresh) {
    testkit::ArchiveWriter writer(1024, entries);
    std::vector<brackwater_dat::DatFileEntry> list(entries);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < entries; ++i) {
      list[i].id = 0x01000000u + static_cast<std::uint32_t>(i) * 3;
      list[i].offset = static_cast<std::uint32_t>(random());
      list[i].size = static_cast<std::uint32_t>(random() % 100000);
    }
    std::shuffle(list.begin(), list.end(), random);
    writer.header.root_offset = writer.add_tree(list);
    it->second = scratch_dir() / ("directory-" + std::to_string(entries) + ".dat");
    writer.write_to(it->second);
  }
  return it->second;
}

const std::filesystem::path& fetch_archive(std::size_t size) {
  static std::map<std::size_t, std::filesystem::path> written;
  auto [it, fresh] = written.try_emplace(size);
  if (fresh) {
    testkit::ArchiveWriter writer(1024, size);
    testkit::Bytes content(size);
    std::mt19937 random(11);
    for (auto& b : content) b = static_cast<std::uint8_t>(random());
    const std::vector<brackwater_dat::DatFileEntry> entries = {
        writer.add_file(0x06000001, content)};
    writer.header.root_offset = writer.add_tree(entries);
    it->second = scratch_dir() / ("fetch-" + std::to_string(size) + ".dat");
    writer.write_to(it->second);
  }
  return it->second;
}

const std::filesystem::path& scan_archive(std::size_t entries) {
  static std::map<std::size_t, std::filesystem::path> written;
  auto [it, fresh] = written.try_emplace(entries);
  // BRACKWATER_SCAN_ARCHIVE names a file to keep the archive in (written when
  // missing), so that another program can scan the very same archive.
  if (const char* kept = std::getenv("BRACKWATER_SCAN_ARCHIVE"); fresh && kept != nullptr) {
    it->second = kept;
    if (std::filesystem::exists(it->second)) return it->second;
  }
  if (fresh) {
    testkit::ArchiveWriter writer(1024, entries);
    std::vector<brackwater_dat::DatFileEntry> list;
    list.reserve(entries);
    std::mt19937 random(13);
    static const char* const kWords[] = {"portal ", "drake ", "scroll ", "lantern ", "golem "};
    for (std::size_t i = 0; i < entries; ++i) {
      testkit::Bytes content;
      const std::size_t size = 64 + random() % 1985;
      while (content.size() < size) {
        const std::string word = kWords[random() % 5];
        content.insert(content.end(), word.begin(), word.end());
        content.push_back(static_cast<std::uint8_t>(random()));
      }
      content.resize(size);
      const auto id = 0x06000000u + static_cast<std::uint32_t>(i);
      list.push_back(i % 3 == 0 ? writer.add_file(id, testkit::compress_lrs(content), 1)
                                : writer.add_file(id, content));
    }
    writer.header.root_offset = writer.add_tree(list);
    if (it->second.empty())
      it->second = scratch_dir() / ("scan-" + std::to_string(entries) + ".dat");
    writer.write_to(it->second);
  }
  return it->second;
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

}  // namespace bench
