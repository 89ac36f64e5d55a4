#pragma once
/// The DID mapper record: four tables keyed by 32-bit numbers.

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "brackwater_dat/byte_cursor.hpp"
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

  /// Decodes one record at the cursor: the id (u32), then the client-id,
  /// client-name, server-id and server-name sections, each a lead byte, a
  /// compressed u32 count and that many entries (key u32 and a u32 value, or
  /// key u32 and a byte pstring). A repeated key keeps its last value. Fails
  /// with `ReaderError::end_of_data()` wherever the bytes run out, and then
  /// returns nothing of the record. On success the cursor stands right after
  /// the record; bytes after it are not looked at.
  static std::expected<DidMapper, ReaderError> read_le(ByteCursor& cursor);
};

}  // namespace brackwater_dat
