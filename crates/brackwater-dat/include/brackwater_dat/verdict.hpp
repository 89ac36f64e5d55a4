#pragma once
/// An entry's verdict, and the entry as a read hands it over with it: what
/// the judge (`Judge`), a pass and a cursor give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "brackwater_dat/database.hpp"
#include "brackwater_dat/error.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/shared_value.hpp"

namespace brackwater_dat {

/// How far an entry is damaged.
enum class Damage : std::uint8_t {
  None,    ///< its bytes read exactly, and a DID mapper record decodes exactly
  Bytes,   ///< a strict read of its bytes fails
  Record,  ///< its bytes read exactly, but as a DID mapper record they do not decode exactly
  Blocks,  ///< its chain shares bytes with another owner (the block map finds this)
};

/// "bytes", "record" or "blocks"; "none" for `Damage::None`.
std::string_view to_string(Damage damage);

/// One entry's verdict: the one rule of every face.
struct Verdict {
  Damage damage = Damage::None;
  /// One line, without the file id: the strict read's error as `describe`
  /// gives it ("Failed to recover compressed file 0A000001 (declared 7 bytes,
  /// produced 6)"), the block map's ("file 25000002 and file 25000003 both
  /// claim 1024 bytes at 0x01353C00"), or the decoder's ("DidMapper
  /// 0x25000003 parser stopped at 36 of 40"). Empty when sound.
  SharedText reason;
  /// The strict read's error, for `Damage::Bytes`; for `Damage::Blocks`, a
  /// `Corruption` error holding the reason.
  SharedValue<DatError> error;
  /// The decoder's error, for `Damage::Record`.
  SharedValue<DidMapperError> record_error;

  bool sound() const { return damage == Damage::None; }
  /// Its bytes are its own and read exactly: `cat` and `extract` give them.
  bool bytes_sound() const { return damage == Damage::None || damage == Damage::Record; }
};

/// What a read hands over with an entry, beside its verdict.
enum class PassGives : std::uint8_t {
  Verdict,   ///< the verdict and, where the bytes are sound, the exact size
  Expanded,  ///< also the expanded bytes (what `get_file_exact` gives)
  Stored,    ///< also the stored bytes, as they lie in the file
};

/// One entry as the judge hands it over. Its spans and pointers live until
/// the next read (for a pass: until the visit returns).
struct PassEntry {
  const DatFileEntry* entry = nullptr;
  /// In a pass, its place among the entries the pass visits, in ascending id
  /// order: a caller that keeps results by `index` has them in id order.
  std::size_t index = 0;
  Verdict verdict;
  /// The expanded size, when the bytes are sound.
  std::optional<std::uint64_t> exact_size;
  /// As asked; empty for `PassGives::Verdict`, and for `Expanded` when the
  /// bytes are damaged and the read is not lenient.
  std::span<const std::uint8_t> bytes;
  /// The decoded record, for a DID mapper record that decodes exactly.
  const DidMapper* record = nullptr;
  /// With a lenient `Expanded` read of damaged bytes: why the lenient read
  /// gave nothing either (then `bytes` is empty).
  std::optional<DatError> lenient_error;
};

}  // namespace brackwater_dat
