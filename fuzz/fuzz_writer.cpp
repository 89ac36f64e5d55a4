// Entries the input chooses (ids, flags, times, stored bytes, some of them
// compressed streams), written by the writer with a header the input fills:
// the archive it makes opens, checks sound, and gives back every entry
// exactly, its fields and its bytes; whatever the header says, reading what
// the writer made never crashes.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/writer.hpp"
#include "testkit/chain_archive.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

// One file of this process's, written again for each input and removed at exit.
struct Destination {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_writer." + std::to_string(::getpid()) + ".dat");
  ~Destination() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::filesystem::path& destination() {
  static const Destination kept;
  return kept.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brackwater_dat::DatFileEntry;
  testkit::Choices choices(std::span(data, size));
  constexpr std::uint32_t kBlockSizes[] = {8, 13, 64, 256, 1024, 4096};
  brackwater_dat::DatHeader header;
  header.block_size = kBlockSizes[choices.pick(6)];
  // Most headers carry the usual magic; the rest anything.
  header.magic = choices.one_in(8) ? choices.pick(0xFFFFFFFF) : brackwater_dat::DatHeader::kMagic;
  header.dataset = choices.pick(4);
  header.subset = choices.pick(0xFFFFFFFF);
  header.file_size = choices.pick(0xFFFFFFFF);
  header.free_head = choices.pick(0xFFFFFFFF);
  header.master_map_id = choices.pick(0xFFFFFFFF);
  for (auto& byte : header.version_string) byte = static_cast<std::uint8_t>(choices.pick(256));

  std::map<std::uint32_t, std::pair<DatFileEntry, std::vector<std::uint8_t>>> wanted;
  const std::uint32_t count = choices.pick(150);
  for (std::uint32_t k = 0; k < count; ++k) {
    DatFileEntry entry;
    entry.id = choices.one_in(2) ? 0x06000000 + choices.pick(4096) : choices.pick(0xFFFFFFFF);
    entry.bit_flags = choices.pick(4);
    entry.timestamp = choices.pick(0xFFFFFFFF);
    entry.version = choices.pick(0xFFFFFFFF);
    std::vector<std::uint8_t> bytes(choices.pick(3000));
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(choices.pick(4) == 0 ? choices.pick(256) : 'a');
    if (entry.is_compressed()) bytes = testkit::compress_lrs(bytes);
    entry.size = static_cast<std::uint32_t>(bytes.size());
    wanted[entry.id] = {entry, std::move(bytes)};  // a repeated id: the later one
  }
  std::vector<DatFileEntry> entries;
  for (const auto& [id, one] : wanted) entries.push_back(one.first);

  const auto written = brackwater_dat::writer::write_archive(
      destination(), header, entries,
      [&](const DatFileEntry& entry, std::vector<std::uint8_t>& out) -> std::expected<void, std::string> {
        out = wanted.at(entry.id).second;
        return {};
      },
      {.force = true});
  if (!written) {
    // The one refusal these entries can meet.
    if (written.error().kind != brackwater_dat::writer::WriteError::Kind::Invalid ||
        entries.empty() || !brackwater_dat::writer::reads_as_zeroed(entries.front())) {
      std::abort();
    }
    return 0;
  }
  auto archive = brackwater_dat::Archive::open(destination());
  if (header.magic != brackwater_dat::DatHeader::kMagic) {
    if (archive) (void)archive->check();  // opens or not; never crashes
    return 0;
  }
  if (!archive) std::abort();
  if (archive->directory().size() != wanted.size()) std::abort();
  if (!archive->check().sound()) std::abort();
  for (const auto& [id, one] : wanted) {
    const DatFileEntry* entry = archive->directory().find(id);
    if (entry == nullptr || entry->bit_flags != one.first.bit_flags ||
        entry->timestamp != one.first.timestamp || entry->version != one.first.version ||
        entry->size != one.first.size) {
      std::abort();
    }
    const auto stored = archive->read(*entry, brackwater_dat::ReadMode::Stored);
    if (!stored || stored->bytes != one.second || stored->damage) std::abort();
    if (!archive->read(*entry)) std::abort();  // compressed ones expand exactly
  }
  const brackwater_dat::DatHeader& read = archive->header();
  if (read.dataset != header.dataset || read.subset != header.subset ||
      read.master_map_id != header.master_map_id || read.version_string != header.version_string ||
      read.free_head != 0 || read.file_size != archive->database().file_length()) {
    std::abort();
  }
  return 0;
}
