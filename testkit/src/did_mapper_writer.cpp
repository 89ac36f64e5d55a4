/*
 * Encodes a DID mapper record as its id and four sections, ids and names by turns, each with a
 * lead byte and an entry count. Entries are written in the order given, neither sorted nor checked
 * for duplicates. Counts and name lengths both go through append_compressed_u32.
 */
#include "testkit/did_mapper_writer.hpp"

#include <stdexcept>

namespace testkit {
namespace {

void append_id_section(Bytes& out, std::uint8_t lead,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                       CountForm form) {
  out.push_back(lead);
  append_compressed_u32(out, static_cast<std::uint32_t>(entries.size()), form);
  for (const auto& [key, value] : entries) {
    append_u32_le(out, key);
    append_u32_le(out, value);
  }
}

void append_name_section(Bytes& out, std::uint8_t lead,
                         const std::vector<std::pair<std::uint32_t, Bytes>>& entries,
                         CountForm form) {
  out.push_back(lead);
  append_compressed_u32(out, static_cast<std::uint32_t>(entries.size()), form);
  for (const auto& [key, name] : entries) {
    append_u32_le(out, key);
    // The record's count form is not passed on, so the length takes append_pstring's default form.
    append_pstring(out, name);
  }
}

}  // namespace

// The top bits of the first byte tell the form: 0 for one byte, 10 for two, 11 for four. A longer
// form than needed is accepted, while one too short throws before anything is appended.
void append_compressed_u32(Bytes& out, std::uint32_t value, CountForm form) {
  if (form == CountForm::Shortest) {
    form = value < 0x80 ? CountForm::One : value < 0x4000 ? CountForm::Two : CountForm::Four;
  }
  switch (form) {
    case CountForm::One:
      if (value >= 0x80) throw std::invalid_argument("value too large for the 1-byte form");
      out.push_back(static_cast<std::uint8_t>(value));
      return;
    case CountForm::Two:
      if (value >= 0x4000) throw std::invalid_argument("value too large for the 2-byte form");
      // High byte first: 300 (0x12C) becomes 81 2C.
      out.push_back(static_cast<std::uint8_t>(0x80 | value >> 8));
      out.push_back(static_cast<std::uint8_t>(value));
      return;
    case CountForm::Four:
    case CountForm::Shortest:
      if (value >= 0x40000000) throw std::invalid_argument("value too large for the 4-byte form");
      // The high half comes first, but the low half has its low byte first: 0x12345678 becomes D2
      // 34 78 56.
      out.push_back(static_cast<std::uint8_t>(0xC0 | value >> 24));
      out.push_back(static_cast<std::uint8_t>(value >> 16));
      out.push_back(static_cast<std::uint8_t>(value));
      out.push_back(static_cast<std::uint8_t>(value >> 8));
      return;
  }
}

void append_pstring(Bytes& out, const Bytes& raw, CountForm form) {
  append_compressed_u32(out, static_cast<std::uint32_t>(raw.size()), form);
  out.insert(out.end(), raw.begin(), raw.end());
}

Bytes encode_did_mapper(const DidMapperRecord& r) {
  Bytes out;
  append_u32_le(out, r.id);
  append_id_section(out, r.lead_bytes[0], r.client_ids, r.count_form);
  append_name_section(out, r.lead_bytes[1], r.client_names, r.count_form);
  append_id_section(out, r.lead_bytes[2], r.server_ids, r.count_form);
  append_name_section(out, r.lead_bytes[3], r.server_names, r.count_form);
  return out;
}

}  // namespace testkit
