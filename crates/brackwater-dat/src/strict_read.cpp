// The handle's strict reads: the chain and the stream read exactly. They
// judge the bytes alone; whether a chain's bytes are its own is the block
// map's word, which the archive (`Archive`) adds.

#include "brackwater_dat/database.hpp"
#include "chain_reader.hpp"

namespace brackwater_dat {

std::expected<void, DatError> ChainReader::get_file_exact(const DatFileEntry& entry,
                                                          std::vector<std::uint8_t>& out) const {
  return fetch(entry, out, /*exact=*/true);
}

std::expected<void, DatError> ChainReader::get_stored_exact(const DatFileEntry& entry,
                                                            std::span<std::uint8_t> out) const {
  if (entry.is_compressed() || out.size() != entry.size) {
    return std::unexpected(DatError(DatError::Other{
        "get_stored_exact takes a stored entry and a buffer of its size"}));
  }
  return read_stored_into(entry, out, /*exact=*/true, nullptr, nullptr);
}

std::expected<std::uint64_t, DatError> ChainReader::exact_size(
    std::uint32_t id, std::vector<std::uint8_t>& scratch) const {
  const DatFileEntry* entry = directory_.find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  // A file too large to hold is sized in pieces, as a sweep sizes it.
  return entry->size > kHeldWhole ? streamed_exact_size(*entry, nullptr, nullptr)
                                  : exact_size(*entry, scratch, nullptr);
}

}  // namespace brackwater_dat
