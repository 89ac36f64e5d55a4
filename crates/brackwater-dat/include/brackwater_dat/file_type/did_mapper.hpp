#pragma once
/// The DID mapper record: four tables keyed by 32-bit numbers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <utility>
#include <variant>

#include "brackwater_dat/byte_cursor.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"

namespace brackwater_dat {

/// Reads a byte pstring: a compressed u32 length L, then L bytes of text decoded
/// the WHATWG way (a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that
/// encoding and is dropped; otherwise windows-1252), returned as UTF-8. Fails
/// with `ReaderError::end_of_data()`, before allocating, when fewer than L
/// bytes remain. On success the cursor stands right after the text.
std::expected<std::string, ReaderError> read_pstring_byte(ByteCursor& cursor);

/// A decoded DID mapper record. Owns its maps and texts; refers to nothing else.
struct DidMapper {
  std::uint32_t id = 0;  ///< the record's own file id
  std::uint8_t client_id_lead_byte = 0;
  std::unordered_map<std::uint32_t, std::uint32_t> client_id_map;
  std::uint8_t client_name_lead_byte = 0;
  std::unordered_map<std::uint32_t, std::string> client_name_map;
  std::uint8_t server_id_lead_byte = 0;
  std::unordered_map<std::uint32_t, std::uint32_t> server_id_map;
  std::uint8_t server_name_lead_byte = 0;
  std::unordered_map<std::uint32_t, std::string> server_name_map;

  /// A key that a table lists more than once: the format keeps its last
  /// value, and a checker says which keys were shadowed.
  struct RepeatedKey {
    std::uint8_t table = 0;  ///< 0 to 3, in the order of `tables_of`
    std::uint32_t key = 0;
    friend bool operator==(const RepeatedKey&, const RepeatedKey&) = default;
  };
  /// Every repetition, in the order the record lists them (a key listed three
  /// times is here twice); empty in a sound record.
  std::vector<RepeatedKey> repeated_keys;

  /// Decodes one record at the cursor: the id (u32), then the client-id,
  /// client-name, server-id and server-name sections, each a lead byte, a
  /// compressed u32 count and that many entries (key u32 and a u32 value, or
  /// key u32 and a byte pstring). A repeated key keeps its last value (and is
  /// noted in `repeated_keys`). Fails
  /// with `ReaderError::end_of_data()` wherever the bytes run out, and then
  /// returns nothing of the record. On success the cursor stands right after
  /// the record; bytes after it are not looked at.
  static std::expected<DidMapper, ReaderError> read_le(ByteCursor& cursor);
};

/// The texts of a record's two name tables as they are stored, before any
/// decoding: what the decoded forms of `DidMapper` cannot give back (bytes
/// that are not text in any encoding come back as replacement characters).
struct DidMapperRawTexts {
  std::unordered_map<std::uint32_t, std::string> client_name_map;  ///< each value's stored bytes
  std::unordered_map<std::uint32_t, std::string> server_name_map;
};

/// Reads `bytes` as `DidMapper::read_le` does, keeping each name's stored
/// bytes instead of its decoded text (a repeated key keeps its last value).
/// Fails as `read_le` does.
std::expected<DidMapperRawTexts, ReaderError> read_did_mapper_raw_texts(
    std::span<const std::uint8_t> bytes);

/// One of a record's four tables, as every face names and shows it.
struct DidMapperTable {
  std::string_view
      name;  ///< "client_id_map", "client_name_map", "server_id_map", "server_name_map"
  std::string_view lead_byte_name;  ///< "client_id", "client_name", "server_id", "server_name"
  std::uint8_t lead_byte = 0;
  /// Ids that map to ids, or ids that map to names.
  std::variant<const std::unordered_map<std::uint32_t, std::uint32_t>*,
               const std::unordered_map<std::uint32_t, std::string>*>
      map;
};

/// The four tables' names, in the order a record stores them.
inline constexpr std::array<std::string_view, 4> kDidMapperTableNames = {
    "client_id_map", "client_name_map", "server_id_map", "server_name_map"};

/// The record's four tables, in the order it stores them; they refer to
/// `record`, which must outlive them.
std::array<DidMapperTable, 4> tables_of(const DidMapper& record);

/// For a record that lists a key more than once: "DidMapper 0x25000002 lists
/// keys more than once (client_id_map 0x00000005); the last value of each is
/// read", naming at most ten. Nothing for a record that lists each key once.
std::optional<std::string> repeated_keys_note(const DidMapper& record);

/// Why a DID mapper record is not what an exact decode needs it to be.
struct DidMapperError {
  enum class Kind : std::uint8_t {
    NotFound,   ///< the archive has no such id
    WrongType,  ///< the id is of another type in this archive
    Read,       ///< fetching the file's bytes failed (`cause` says why)
    Decode,     ///< the bytes ran out before the record was complete
    SelfId,     ///< the record carries another id than its own
    Leftover,   ///< bytes remain after the record
  };
  Kind kind = Kind::Decode;
  /// One line: "parse DidMapper 0x25000000 (12 bytes): failed to fill whole
  /// buffer", "DidMapper 0x25000000 self-id mismatch", "DidMapper 0x25000000
  /// parser stopped at 10 of 12", "read DidMapper 0x25000000: " + the read
  /// error, "File ID 25000000 not found in provider", or "06000001 is
  /// Prefix06, not a DID mapper".
  std::string message;
  /// For `SelfId` and `Leftover`: the two values compared, actual first.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> compared;
  /// For `NotFound` and `Read`: the archive's own error.
  std::optional<DatError> cause;
};

/// Decodes `bytes` as the record of file `id` and checks it exactly: the whole
/// record decodes, it carries `id` as its own id, and no byte is left over.
std::expected<DidMapper, DidMapperError> decode_did_mapper_exact(
    std::uint32_t id, std::span<const std::uint8_t> bytes);

/// The entry of DID mapper record `id`: fails with `NotFound` where the
/// directory lacks it and `WrongType` where the id is of another type.
std::expected<const DatFileEntry*, DidMapperError> find_did_mapper(const DatDatabase& database,
                                                                   std::uint32_t id);

/// A `Read` error for record `id` whose bytes were refused with `error`:
/// "read DidMapper 0x25000002: Failed to recover compressed file ...".
DidMapperError did_mapper_read_error(std::uint32_t id, DatError error);

}  // namespace brackwater_dat
