#include "brackwater_dat/database.hpp"
#include "record_reader.hpp"

namespace brackwater_dat {
namespace {

using detail::field;

// One field a line: a failed field's frame records the line of its entry.
// clang-format off
constexpr auto kHeaderLayout = detail::record_layout<DatHeader>(
    "DatHeader",
    field("magic", &DatHeader::magic),
    field("block_size", &DatHeader::block_size),
    field("file_size", &DatHeader::file_size),
    field("dataset", &DatHeader::dataset),
    field("subset", &DatHeader::subset),
    field("free_head", &DatHeader::free_head),
    field("free_tail", &DatHeader::free_tail),
    field("free_count", &DatHeader::free_count),
    field("root_offset", &DatHeader::root_offset),
    field("new_lru", &DatHeader::new_lru),
    field("old_lru", &DatHeader::old_lru),
    field("use_lru", &DatHeader::use_lru),
    field("master_map_id", &DatHeader::master_map_id),
    field("engine_version", &DatHeader::engine_version),
    field("game_version", &DatHeader::game_version),
    field("version_string", &DatHeader::version_string),
    field("version_minor", &DatHeader::version_minor));
// clang-format on

}  // namespace

std::expected<DatHeader, ReaderError> read_dat_header(FileIo& file) {
  detail::FileSource source(file);
  return detail::read_record(source, kHeaderLayout);
}

}  // namespace brackwater_dat
