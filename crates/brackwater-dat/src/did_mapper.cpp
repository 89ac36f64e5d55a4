/*
 * Decodes a DidMapper record: an id followed by four tables, client ids, client names, server ids
 * and server names, in that fixed order. One template reads each table and is given the function
 * that reads its values, so the strict decoder and the raw-text reader follow the same layout.
 * Keys that occur more than once are gathered along the way and can be put into a note afterwards.
 * The remaining functions find a record's directory entry, check that its bytes decode exactly,
 * and word the errors.
 */
#include "brackwater_dat/file_type/did_mapper.hpp"

#include "brackwater_dat/file_type.hpp"
#include "brackwater_dat/utils.hpp"
#include "text.hpp"

namespace brackwater_dat {
namespace {

// The smallest encoding of one entry: an id entry is two u32, a name entry a
// u32 key and at least a one-byte length.
constexpr std::uint64_t kIdEntrySize = 8;
constexpr std::uint64_t kNameEntryMinSize = 5;

// Room to reserve for `count` entries: never more than the remaining bytes can hold.
std::size_t bounded_reserve(std::uint32_t count, const ByteCursor& cursor,
                            std::uint64_t min_entry_size) {
  // The count comes from the data and may be far too large. A count of 1,000,000 with 80 bytes
  // left and 8-byte entries reserves room for 10; the loop in `read_section` still runs to the
  // declared count and fails where the bytes end.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(count, cursor.remaining() / min_entry_size));
}

// Wraps the cursor's method in the shape `read_section` expects of a value reader, the same as
// `read_pstring_byte`.
std::expected<std::uint32_t, ReaderError> read_id_value(ByteCursor& cursor) {
  return cursor.read_u32_le();
}

// Reads one table: a lead byte, a compressed count, then that many pairs of a u32 key and a value.
// Results go straight into the caller's objects, so after an error they may be partly filled and
// the caller must drop them. The map is not cleared first, and `table` serves only to label
// repeated keys.
template <class Value, class ReadValue>
std::expected<void, ReaderError> read_section(ByteCursor& cursor, std::uint8_t& lead_byte,
                                              std::unordered_map<std::uint32_t, Value>& map,
                                              std::uint64_t min_entry_size, ReadValue read_value,
                                              std::uint8_t table,
                                              std::vector<DidMapper::RepeatedKey>& repeated) {
  const auto lead = cursor.read_u8();
  if (!lead) return std::unexpected(lead.error());
  lead_byte = *lead;
  const auto count = utils::read_compressed_u32(cursor);
  if (!count) return std::unexpected(count.error());
  map.reserve(bounded_reserve(*count, cursor, min_entry_size));
  for (std::uint32_t k = 0; k < *count; ++k) {
    const auto key = cursor.read_u32_le();
    if (!key) return std::unexpected(key.error());
    auto value = read_value(cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    // The later value replaces the earlier one, and `second` is false when the key was already
    // there. A key listed three times is therefore noted twice.
    if (!map.insert_or_assign(*key, std::move(*value)).second) repeated.push_back({table, *key});
  }
  return {};
}

}  // namespace

// The length prefix counts stored bytes, not decoded characters, so the cursor moves on by the
// right amount whatever the text decodes to.
std::expected<std::string, ReaderError> read_pstring_byte(ByteCursor& cursor) {
  const auto length = utils::read_compressed_u32(cursor);
  if (!length) return std::unexpected(length.error());
  const auto bytes = cursor.read_bytes(*length);
  if (!bytes) return std::unexpected(bytes.error());
  return text::decode_whatwg(*bytes);
}

// Walks the record as `DidMapper::read_le` does, but keeps each name's bytes as stored instead of
// decoding them. The id tables have to be read too, since their length is known only by going
// through them. Neither the record's id nor any bytes left over are checked here.
std::expected<DidMapperRawTexts, ReaderError> read_did_mapper_raw_texts(
    std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  const auto read_raw = [](ByteCursor& at) -> std::expected<std::string, ReaderError> {
    const auto length = utils::read_compressed_u32(at);
    if (!length) return std::unexpected(length.error());
    const auto stored = at.read_bytes(*length);
    if (!stored) return std::unexpected(stored.error());
    return std::string(stored->begin(), stored->end());
  };
  DidMapperRawTexts out;
  std::uint8_t lead = 0;
  // Scratch for both id tables. The second adds to what the first left, so `repeated` may also
  // list keys the two tables share; both are discarded on return.
  std::unordered_map<std::uint32_t, std::uint32_t> ids;
  std::vector<DidMapper::RepeatedKey> repeated;
  if (const auto id = cursor.read_u32_le(); !id) return std::unexpected(id.error());
  if (auto ok = read_section(cursor, lead, ids, kIdEntrySize, read_id_value, 0, repeated); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, lead, out.client_name_map, kNameEntryMinSize, read_raw, 1,
                             repeated);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, lead, ids, kIdEntrySize, read_id_value, 2, repeated); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, lead, out.server_name_map, kNameEntryMinSize, read_raw, 3,
                             repeated);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return out;
}

// The numbers 0 to 3 passed with the tables index `kDidMapperTableNames` and must stay in step
// with it and with the reading order. The cursor is left just after the last table, which is what
// lets `decode_did_mapper_exact` detect leftover bytes.
std::expected<DidMapper, ReaderError> DidMapper::read_le(ByteCursor& cursor) {
  DidMapper record;
  const auto id = cursor.read_u32_le();
  if (!id) return std::unexpected(id.error());
  record.id = *id;
  if (auto ok = read_section(cursor, record.client_id_lead_byte, record.client_id_map, kIdEntrySize,
                             read_id_value, 0, record.repeated_keys);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, record.client_name_lead_byte, record.client_name_map,
                             kNameEntryMinSize, read_pstring_byte, 1, record.repeated_keys);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, record.server_id_lead_byte, record.server_id_map, kIdEntrySize,
                             read_id_value, 2, record.repeated_keys);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_section(cursor, record.server_name_lead_byte, record.server_name_map,
                             kNameEntryMinSize, read_pstring_byte, 3, record.repeated_keys);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return record;
}

std::optional<std::string> repeated_keys_note(const DidMapper& record) {
  if (record.repeated_keys.empty()) return std::nullopt;
  // At most this many keys are spelled out: with 12 repeats the note lists 10 and ends with "and 2
  // more".
  constexpr std::size_t kNamed = 10;
  std::string text = "DidMapper 0x" + utils::hex8(record.id) + " lists keys more than once (";
  for (std::size_t i = 0; i < std::min(kNamed, record.repeated_keys.size()); ++i) {
    const DidMapper::RepeatedKey& repeated = record.repeated_keys[i];
    if (i > 0) text += ", ";
    // A table's name is written only where it differs from the previous key's. This groups the
    // keys properly because `read_le` appends them table by table.
    if (i == 0 || record.repeated_keys[i - 1].table != repeated.table) {
      // The mask keeps the index within the four table names.
      text += std::string(kDidMapperTableNames[repeated.table & 3]) + " ";
    }
    text += "0x" + utils::hex8(repeated.key);
  }
  if (record.repeated_keys.size() > kNamed) {
    text += ", ... and " + std::to_string(record.repeated_keys.size() - kNamed) + " more";
  }
  return text + "); the last value of each is read";
}

// The returned tables point at the maps inside `record`, so they must not be used after it is
// destroyed.
std::array<DidMapperTable, 4> tables_of(const DidMapper& record) {
  return {
      {{kDidMapperTableNames[0], "client_id", record.client_id_lead_byte, &record.client_id_map},
       {kDidMapperTableNames[1], "client_name", record.client_name_lead_byte,
        &record.client_name_map},
       {kDidMapperTableNames[2], "server_id", record.server_id_lead_byte, &record.server_id_map},
       {kDidMapperTableNames[3], "server_name", record.server_name_lead_byte,
        &record.server_name_map}}};
}

// Checks in order that the bytes parse, that the record holds the id asked for, and that nothing
// is left over. The latter two also return the numbers compared, found value first: a parse that
// stops at 40 of 44 bytes gives the pair 40 and 44.
std::expected<DidMapper, DidMapperError> decode_did_mapper_exact(
    std::uint32_t id, std::span<const std::uint8_t> bytes) {
  using Kind = DidMapperError::Kind;
  using Compared = std::pair<std::uint64_t, std::uint64_t>;
  const std::string name = "DidMapper 0x" + utils::hex8(id);
  ByteCursor cursor(bytes);
  auto record = DidMapper::read_le(cursor);
  if (!record) {
    return std::unexpected(DidMapperError{Kind::Decode,
                                          "parse " + name + " (" + std::to_string(bytes.size()) +
                                              " bytes): " + record.error().display(),
                                          std::nullopt, std::nullopt});
  }
  if (record->id != id) {
    return std::unexpected(DidMapperError{Kind::SelfId, name + " self-id mismatch",
                                          Compared{record->id, id}, std::nullopt});
  }
  if (cursor.position() != bytes.size()) {
    return std::unexpected(DidMapperError{Kind::Leftover,
                                          name + " parser stopped at " +
                                              std::to_string(cursor.position()) + " of " +
                                              std::to_string(bytes.size()),
                                          Compared{cursor.position(), bytes.size()}, std::nullopt});
  }
  // `*record` is not a plain local variable, so without the move the maps would be copied.
  return std::move(*record);
}

// The type is worked out from the id and the archive's kind, so a wrong one is rejected before the
// record itself is read. The pointer returned is the one the database's directory gave out; the
// caller does not own it.
std::expected<const DatFileEntry*, DidMapperError> find_did_mapper(const DatDatabase& database,
                                                                   std::uint32_t id) {
  using Kind = DidMapperError::Kind;
  const DatFileEntry* entry = database.directory().find(id);
  if (entry == nullptr) {
    DatError missing(DatError::NotFound{id});
    // The text is taken before `missing` is moved into the result.
    std::string message = missing.display();
    return std::unexpected(
        DidMapperError{Kind::NotFound, std::move(message), std::nullopt, std::move(missing)});
  }
  const DatFileType type = DatFileType::from_id_in_dat(id, dat_kind_of(database.header()));
  if (type != DatFileType::DidMapper) {
    return std::unexpected(DidMapperError{
        Kind::WrongType, utils::hex8(id) + " is " + std::string(type.name()) + ", not a DID mapper",
        std::nullopt, std::nullopt});
  }
  return entry;
}

DidMapperError did_mapper_read_error(std::uint32_t id, DatError error) {
  // The message has to be built first, because `error` is moved into the result below.
  std::string message = "read DidMapper 0x" + utils::hex8(id) + ": " + describe(error, false);
  return DidMapperError{DidMapperError::Kind::Read, std::move(message), std::nullopt,
                        std::move(error)};
}

}  // namespace brackwater_dat
