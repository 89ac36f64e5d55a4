// Opens an archive made of the input bytes on one thread and on three, which
// must give the same directory (or the same failure), fetches every file,
// leniently and strictly, and decodes each fetched file as a DID mapper record; then reads
// every file the block map does not name again through a sweep in file
// order, which must give the same.

#include <algorithm>

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/memory_file.hpp"

namespace {

// What opening gives: the directory, its nodes and their blocks, whether it
// is tidy.
bool same_opening(const std::expected<brackwater_dat::DatDatabase, brackwater_dat::DatError>& a,
                  const std::expected<brackwater_dat::DatDatabase, brackwater_dat::DatError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().display() == b.error().display();
  if (a->directory_tidy() != b->directory_tidy() ||
      a->directory_nodes() != b->directory_nodes() ||
      !std::equal(a->directory().begin(), a->directory().end(), b->directory().begin(),
                  b->directory().end())) {
    return false;
  }
  for (std::size_t k = 0; k < a->directory_nodes().size(); ++k) {
    const auto x = a->node_blocks(k);
    const auto y = b->node_blocks(k);
    if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwater_dat;
  const testkit::Bytes image(data, data + size);
  auto database = DatDatabase::open(testkit::memory_file(image), {.jobs = 1});
  if (!same_opening(database, DatDatabase::open(testkit::memory_file(image), {.jobs = 3}))) {
    __builtin_trap();
  }
  if (!database) {
    (void)database.error().display();
    (void)database.error().debug();
    return 0;
  }
  const DatKind kind = dat_kind_of(database->header());
  for (const DatFileEntry& entry : database->directory()) {
    (void)DatFileType::from_id_in_dat(entry.id, kind);
    const auto exact = database->get_file_exact(entry.id);
    const auto bytes = database->get_file(entry.id);
    if (exact && (!bytes || *exact != *bytes))
      __builtin_trap();  // strict passes only what lenient gives
    if (!bytes) {
      (void)bytes.error().display();
      continue;
    }
    ByteCursor cursor(*bytes);
    const auto record = DidMapper::read_le(cursor);
    if (record && cursor.position() > bytes->size()) __builtin_trap();
  }
  // The sweep reads as the handle does; the handle's strict read also
  // weighs the block map, which names the files whose chains share bytes
  // with another owner: those are left to the map.
  FileSweep sweep(*database);
  std::vector<std::uint8_t> swept;
  const BlockReport blocks = check_blocks(*database);
  for (const DatFileEntry* entry : entries_in_file_order(*database)) {
    if (blocks.damage_of(entry->id)) continue;
    const auto own = database->get_file_exact(entry->id);
    const auto read = sweep.get_file_exact(*entry, swept);
    if (own.has_value() != read.has_value()) __builtin_trap();
    if (own ? *own != swept : own.error().display() != read.error().display()) __builtin_trap();
  }
  return 0;
}
