// The handle's strict reads: the chain and the stream read exactly, then
// judged by the same rule as every face, so a file whose chain shares bytes
// with another owner is refused here too.

#include "brackwater_dat/database.hpp"
#include "entry_reader.hpp"

namespace brackwater_dat {

std::expected<void, DatError> DatDatabase::get_file_exact(const DatFileEntry& entry,
                                                          std::vector<std::uint8_t>& out) const {
  const detail::BlockWord word = detail::handle_word(*this, entry.id);
  Verdict read;
  if (!word.cut_short) {
    if (auto ok = fetch(entry, out, /*exact=*/true); !ok) read = detail::bytes_damage(ok.error());
  }
  Verdict verdict = detail::judged(std::move(read), word, entry.id);
  if (verdict.bytes_sound()) return {};
  return std::unexpected(std::move(*verdict.error));
}

std::expected<void, DatError> DatDatabase::get_stored_exact(const DatFileEntry& entry,
                                                            std::span<std::uint8_t> out) const {
  if (entry.is_compressed() || out.size() != entry.size) {
    return std::unexpected(DatError(DatError::Other{
        "get_stored_exact takes a stored entry and a buffer of its size"}));
  }
  const detail::BlockWord word = detail::handle_word(*this, entry.id);
  Verdict read;
  if (!word.cut_short) {
    if (auto ok = read_stored_into(entry, out, /*exact=*/true, nullptr, nullptr); !ok) {
      read = detail::bytes_damage(ok.error());
    }
  }
  Verdict verdict = detail::judged(std::move(read), word, entry.id);
  if (verdict.bytes_sound()) return {};
  return std::unexpected(std::move(*verdict.error));
}

std::expected<std::uint64_t, DatError> DatDatabase::exact_size(
    std::uint32_t id, std::vector<std::uint8_t>& scratch) const {
  const DatFileEntry* entry = directory_.find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  const detail::BlockWord word = detail::handle_word(*this, entry->id);
  Verdict read;
  std::expected<std::uint64_t, DatError> size = 0;
  if (!word.cut_short) {
    // A file too large to hold is sized in pieces, as a sweep sizes it.
    size = entry->size > kHeldWhole ? streamed_exact_size(*entry, nullptr, nullptr)
                                    : exact_size(*entry, scratch, nullptr);
    if (!size) read = detail::bytes_damage(size.error());
  }
  Verdict verdict = detail::judged(std::move(read), word, entry->id);
  if (verdict.bytes_sound()) return size;
  return std::unexpected(std::move(*verdict.error));
}

}  // namespace brackwater_dat
