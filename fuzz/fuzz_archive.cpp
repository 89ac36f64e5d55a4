// Opens an archive made of the input bytes, fetches every file, leniently and
// strictly, and decodes each fetched file as a DID mapper record; then reads
// every file the block map does not name again through a sweep in file
// order, which must give the same.

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwater_dat;
  auto database = DatDatabase::open(testkit::memory_file(testkit::Bytes(data, data + size)));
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
