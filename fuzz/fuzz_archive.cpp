// Opens an archive made of the input bytes, fetches every file, leniently and
// strictly, and decodes each fetched file as a DID mapper record.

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
  return 0;
}
