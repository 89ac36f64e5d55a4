/*
 * Builds the benchmark archives on first request and works out the block reads that the floors
 * replay. Each archive function looks up its arguments in a static map and, on a miss, fills a
 * writer, adds the directory tree last, writes the file and keeps its path. The generators and
 * writers are seeded with fixed values or the arguments, so runs ask for the same content. Files
 * go to a scratch folder that lives until exit, except a scan archive whose place the environment
 * names. The maps and the scratch folder are shared by all callers.
 */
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
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
    // holds the real folder name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() {
    // The overload taking an error code keeps a failed removal from throwing out of a destructor
    // at exit.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  // Created on the first call; its destructor removes the folder when the program ends.
  static const Scratch scratch;
  return scratch.path;
}

namespace {

// A writer for `layout`; for `Random`, with `blocks` slots made beforehand
// (what the archive will take: a few left over stay zero).
testkit::ArchiveWriter writer_for(Layout layout, std::uint64_t seed, std::size_t blocks) {
  testkit::ArchiveWriter writer(1024, seed);
  using Order = testkit::ArchiveWriter::BlockOrder;
  writer.set_block_order(layout == Layout::Scattered   ? Order::Scattered
                         : layout == Layout::Realistic ? Order::Interleaved
                         : layout == Layout::Random    ? Order::Random
                                                       : Order::Contiguous);
  // The slots must exist before the first file or node is added, so callers have to count their
  // blocks before asking for a writer.
  if (layout == Layout::Random) writer.reserve_random_slots(blocks);
  return writer;
}

// The blocks a tree of `entries` entries takes: nodes mostly full, two
// blocks each.
std::size_t tree_blocks(std::size_t entries) { return 2 * (entries / 55 + 4); }

// A 1024-byte block carries 1020 data bytes after its 4-byte pointer. The division rounds up: 1020
// bytes take one block, 1021 take two, and an empty file still takes one.
std::size_t chain_blocks(std::size_t size) { return std::max<std::size_t>(1, (size + 1019) / 1020); }

std::string suffix(Layout layout) {
  return layout == Layout::Scattered   ? "-scattered.dat"
         : layout == Layout::Realistic ? "-realistic.dat"
         : layout == Layout::Random    ? "-random.dat"
                                       : ".dat";
}

}  // namespace

const std::filesystem::path& directory_archive(std::size_t entries, Layout layout) {
  static std::map<std::pair<std::size_t, Layout>, std::filesystem::path> written;
  // A new key starts with an empty path, and fresh is true only then. Map nodes do not move, so
  // the returned reference stays valid as more archives are added.
  auto [it, fresh] = written.try_emplace({entries, layout});
  if (fresh) {
    auto writer = writer_for(layout, entries, tree_blocks(entries));
    std::vector<brackwater_dat::DatFileEntry> list(entries);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < entries; ++i) {
      list[i].id = 0x01000000u + static_cast<std::uint32_t>(i) * 3;
      // Offsets and sizes are random numbers with no file data behind them, so this archive serves
      // for opening and walking the directory, not for fetching.
      list[i].offset = static_cast<std::uint32_t>(random());
      list[i].size = static_cast<std::uint32_t>(random() % 100000);
    }
    if (layout == Layout::Realistic) {
      // About one id in 2,000 out of place: every 4,000th repeats the id
      // before it, and every 4,000th (others) moves far above its place.
      for (std::size_t i = 1000; i < entries; i += 4000) list[i].id = list[i - 1].id;
      // With 10,000 entries, places 1000, 5000 and 9000 repeat an id and 3000 and 7000 move, five
      // in all. Adding i keeps the moved ids distinct.
      for (std::size_t i = 3000; i < entries; i += 4000) list[i].id = 0x7F000000u + i;
    }
    writer.header.root_offset = writer.add_tree(list);  // a B-tree: ids ascend in order
    it->second = scratch_dir() / ("directory-" + std::to_string(entries) + suffix(layout));
    writer.write_to(it->second);
  }
  return it->second;
}

const std::filesystem::path& fetch_archive(std::size_t size, Layout layout) {
  static std::map<std::pair<std::size_t, Layout>, std::filesystem::path> written;
  auto [it, fresh] = written.try_emplace({size, layout});
  if (fresh) {
    // Room for the file's chain plus the tree of a single entry: for 1 KiB that is 2 + 8 = 10
    // blocks.
    auto writer = writer_for(layout, size, chain_blocks(size) + tree_blocks(1));
    testkit::Bytes content(size);
    std::mt19937 random(11);
    for (auto& b : content) b = static_cast<std::uint8_t>(random());
    // The file goes in before the tree, because add_file returns the entry that the tree must
    // list.
    const std::vector<brackwater_dat::DatFileEntry> entries = {
        writer.add_file(0x06000001, content)};
    writer.header.root_offset = writer.add_tree(entries);
    it->second = scratch_dir() / ("fetch-" + std::to_string(size) + suffix(layout));
    writer.write_to(it->second);
  }
  return it->second;
}

const std::filesystem::path& scan_archive(std::size_t entries, Layout layout) {
  static std::map<std::pair<std::size_t, Layout>, std::filesystem::path> written;
  auto [it, fresh] = written.try_emplace({entries, layout});
  // BRACKWATER_SCAN_ARCHIVE names a file to keep the contiguous archive in
  // (written when missing), so that another program can scan the very same
  // archive.
  if (const char* kept = std::getenv("BRACKWATER_SCAN_ARCHIVE");
      fresh && kept != nullptr && layout == Layout::Contiguous) {
    it->second = kept;
    // An existing file is used as it is, without being opened or compared with the requested entry
    // count.
    if (std::filesystem::exists(it->second)) return it->second;
  }
  if (fresh) {
    // Every file's stored bytes first, so that a random layout makes the
    // slots they take beforehand.
    std::vector<testkit::Bytes> stored;
    stored.reserve(entries);
    std::mt19937 random(13);
    static const char* const kWords[] = {"portal ", "drake ", "scroll ", "lantern ", "golem "};
    std::size_t blocks = tree_blocks(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      testkit::Bytes content;
      // Gives 64 to 2048 bytes, since the remainder runs from 0 to 1984.
      const std::size_t size = 64 + random() % 1985;
      while (content.size() < size) {
        const std::string word = kWords[random() % 5];
        content.insert(content.end(), word.begin(), word.end());
        // Repeated words give the compressor matches to find, while a random byte after each keeps
        // the content from being purely repetitive.
        content.push_back(static_cast<std::uint8_t>(random()));
      }
      content.resize(size);
      // The same i % 3 test sets the entry's flag when the file is added below; the two must
      // agree, or readers would treat stored bytes the wrong way.
      stored.push_back(i % 3 == 0 ? testkit::compress_lrs(content) : std::move(content));
      blocks += chain_blocks(stored.back().size());
    }
    auto writer = writer_for(layout, entries, blocks);
    std::vector<brackwater_dat::DatFileEntry> list;
    list.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const auto id = 0x06000000u + static_cast<std::uint32_t>(i);
      list.push_back(writer.add_file(id, stored[i], i % 3 == 0 ? 1 : 0));
      // Swapping with an empty vector gives the memory back at once, where clear() would keep the
      // capacity.
      testkit::Bytes().swap(stored[i]);
    }
    writer.header.root_offset = writer.add_tree(list);
    // The path is already set when the environment named a file that did not exist yet; then the
    // archive is written there.
    if (it->second.empty())
      it->second = scratch_dir() / ("scan-" + std::to_string(entries) + suffix(layout));
    writer.write_to(it->second);
  }
  return it->second;
}

void append_block_reads(const brackwater_dat::DatDatabase& database, std::uint32_t offset,
                        std::uint32_t size, std::vector<Read>& reads) {
  const auto blocks = database.chain_blocks(offset, size);
  if (!blocks) std::abort();
  // The first 4 bytes of a block are its pointer, and the rest is data.
  const std::size_t room = database.header().block_size - 4;
  std::size_t remaining = size;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    // The last block delivers whatever remains.
    const std::size_t take = i + 1 == blocks->size() ? remaining : std::min(remaining, room);
    // For 2000 bytes in two 1024-byte blocks this adds reads of 1024 and 984 bytes. Reads are
    // appended, so one list can gather many chains.
    reads.push_back({(*blocks)[i], 4 + take});
    remaining -= take;
  }
}

std::vector<Read> block_reads_of_open(const std::filesystem::path& path) {
  auto database = brackwater_dat::DatDatabase::open(path);
  if (!database) std::abort();
  std::vector<Read> reads;
  for (const std::uint32_t node : database->directory_nodes()) {
    append_block_reads(*database, node, brackwater_dat::DatDatabase::kNodeSize, reads);
  }
  return reads;
}

std::size_t heap_in_use() {
  // A total for the whole process, useful as a difference between two calls with nothing else
  // allocating in between.
  return mallinfo2().uordblks;
}

}  // namespace bench
