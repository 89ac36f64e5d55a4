#pragma once
/// The fixed-layout records of an archive, each declared once as a list of
/// (field name, member) pairs in file order. The reader reads them from these
/// lists, and anything that prints or writes a record field by field can walk
/// the same lists.

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "brackwater_dat/header_and_directory.hpp"

namespace brackwater_dat {

/// Bytes a field of type `T` occupies in the file: 4 for a little-endian u32,
/// N for a byte array of N.
template <class T>
inline constexpr std::size_t field_width = 0;
template <>
inline constexpr std::size_t field_width<std::uint32_t> = 4;
template <std::size_t N>
inline constexpr std::size_t field_width<std::array<std::uint8_t, N>> = N;

/// One entry of a record's field list; `where` is the line of its declaration,
/// which a failed read's context frame records.
template <class Record, class T>
struct Field {
  using Type = T;
  std::string_view name;
  T Record::*member;
  std::source_location where;
};

/// Declares a field.
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member,
                                 std::source_location where = std::source_location::current()) {
  return {name, member, where};
}

/// A record's name and its fields, in file order.
template <class Record, class... Fields>
struct RecordLayout {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class Record, class... Fields>
constexpr RecordLayout<Record, Fields...> record_layout(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

/// Bytes a record occupies: the sum of its fields' widths.
template <class Record, class... Fields>
constexpr std::size_t record_size(const RecordLayout<Record, Fields...>&) {
  return (field_width<typename Fields::Type> + ... + 0);
}

/// Calls `visit(name, value, offset)` for each field of `record` in file order,
/// with the field's byte offset in the record.
template <class Record, class... Fields, class Visit>
constexpr void for_each_field(const RecordLayout<Record, Fields...>& layout, const Record& record,
                              Visit&& visit) {
  std::size_t offset = 0;
  std::apply(
      [&](const auto&... fields) {
        ((visit(fields.name, record.*(fields.member), offset),
          offset += field_width<typename std::remove_cvref_t<decltype(fields)>::Type>),
         ...);
      },
      layout.fields);
}

// One field a line: a failed field's frame records the line of its entry. Each
// layout is a constant of its own in every file that includes this header
// (internal linkage): g++ 12 cannot link an inline variable that holds
// source locations.
// clang-format off

/// The 80-byte header at file position 320.
constexpr auto dat_header_layout = record_layout<DatHeader>(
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

/// One 24-byte directory entry.
constexpr auto dat_file_entry_layout = record_layout<DatFileEntry>(
    "DatFileEntry",
    field("bit_flags", &DatFileEntry::bit_flags),
    field("id", &DatFileEntry::id),
    field("offset", &DatFileEntry::offset),
    field("size", &DatFileEntry::size),
    field("timestamp", &DatFileEntry::timestamp),
    field("version", &DatFileEntry::version));

// clang-format on

static_assert(record_size(dat_header_layout) == DatHeader::kSize);
static_assert(record_size(dat_file_entry_layout) == 24);

}  // namespace brackwater_dat
