#pragma once
// Writes DID mapper records and compressed u32 values for tests and tools.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "testkit/bytes.hpp"

namespace testkit {

/// Which form a compressed u32 is written in. `Shortest` picks the smallest
/// that holds the value; the others force a (possibly over-long) form.
enum class CountForm { Shortest, One, Two, Four };

/// Appends `value` as a compressed u32 in `form`.
void append_compressed_u32(Bytes& out, std::uint32_t value, CountForm form = CountForm::Shortest);

/// Appends a byte pstring: a compressed u32 length, then the raw bytes.
void append_pstring(Bytes& out, const Bytes& raw, CountForm form = CountForm::Shortest);

/// A DID mapper record as it will be written; names are raw bytes.
struct DidMapperRecord {
  std::uint32_t id = 0;
  std::array<std::uint8_t, 4> lead_bytes{};  ///< client id, client name, server id, server name
  std::vector<std::pair<std::uint32_t, std::uint32_t>> client_ids;
  std::vector<std::pair<std::uint32_t, Bytes>> client_names;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> server_ids;
  std::vector<std::pair<std::uint32_t, Bytes>> server_names;
  CountForm count_form = CountForm::Shortest;
};

Bytes encode_did_mapper(const DidMapperRecord& record);

}  // namespace testkit
