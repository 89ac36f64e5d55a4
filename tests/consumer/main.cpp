// Opens an archive, lists its DID mapper ids and decodes the first one; its
// bytes compressed by the writer's encoder expand back to themselves.
#include <algorithm>
#include <brackwater_dat/brackwater_dat.hpp>
#include <brackwater_dat/lrs_encoder.hpp>
#include <iostream>

int main(int argc, char** argv) {
  using namespace brackwater_dat;
  if (argc != 2) return 2;
  auto database = DatDatabase::open(argv[1]);
  if (!database) {
    std::cerr << database.error() << '\n';  // e.g. "Failed to open file at ...: No such file ..."
    return 1;
  }
  const DatKind kind = dat_kind_of(database->header());
  std::vector<std::uint32_t> ids;
  for (const DatFileEntry& entry : database->directory()) {
    if (DatFileType::from_id_in_dat(entry.id, kind) == DatFileType::DidMapper)
      ids.push_back(entry.id);
  }
  std::sort(ids.begin(), ids.end());
  for (const std::uint32_t id : ids) std::cout << utils::hex8(id) << '\n';
  if (ids.empty()) return 0;
  const auto bytes = database->get_file(ids.front());  // expanded if stored compressed
  if (!bytes) return std::cerr << bytes.error() << '\n', 1;
  if (utils::decompress_lrs(writer::compress_lrs(*bytes)) != *bytes) return 1;
  ByteCursor cursor(*bytes);
  const auto record = DidMapper::read_le(cursor);
  if (!record) return std::cerr << record.error() << '\n', 1;
  std::cout << utils::hex8(record->id) << ": " << record->client_name_map.size()
            << " client names\n";
}
