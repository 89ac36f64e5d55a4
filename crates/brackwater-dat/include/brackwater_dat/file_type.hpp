#pragma once
/// Content types of archive files, told from the file id and the archive kind.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/database.hpp"

namespace brackwater_dat {

namespace detail {
struct DatFileTypeCodes;
}  // namespace detail

/// The kind of an archive, derived from its header's magic, block size and dataset.
enum class DatKind : std::uint8_t {
  Portal = 0,        ///< magic 0x5442, block_size 1024, dataset 1: ids typed by top byte
  LowWord = 1,       ///< magic 0x5442, block_size 256, dataset 2: ids typed by low 16 bits
  Other = 2,         ///< magic 0x5442, any other block_size and dataset: by top byte
  Unrecognised = 3,  ///< any other magic: low-word markers, then top byte, then low-word range
};

/// The kind of the archive whose header is `header`.
DatKind dat_kind_of(const DatHeader& header);

/// "Portal", "LowWord", "Other" or "Unrecognised".
std::string_view to_string(DatKind kind);
std::ostream& operator<<(std::ostream& out, DatKind kind);

/// A file's content-type code. 46 codes exist, listed below; two compare equal
/// exactly when their values do.
class DatFileType {
 public:
  constexpr DatFileType() = default;

  /// The type of an id's top byte: the byte itself for the 41 listed bytes
  /// (0x07 joins 0x06), `Unclassified` for every other byte.
  static DatFileType classify_portal_prefix(std::uint8_t prefix);
  /// The type of file `id` in an archive of kind `kind`. Constant time, no allocation.
  static DatFileType from_id_in_dat(std::uint32_t id, DatKind kind);

  constexpr std::uint16_t value() const { return value_; }
  /// The code's name: "Unclassified", "Prefix0A", "DidMapper", "LowWordRange", ...
  std::string_view name() const;
  /// All 46 codes, in ascending order of value.
  static std::span<const DatFileType> all();
  /// The type a person names: its name in any case, with or without '-' and
  /// '_' ("DidMapper", "did-mapper", "didmapper", "prefix06"); nothing for
  /// any other text.
  static std::optional<DatFileType> named(std::string_view name);
  /// Every name `named` accepts in its canonical form, comma-separated
  /// ("Unclassified, Prefix01, ..."), for messages that list them.
  static std::string names();

  friend constexpr bool operator==(DatFileType, DatFileType) = default;

  static const DatFileType Unclassified;
  static const DatFileType Prefix01, Prefix02, Prefix03, Prefix04, Prefix05, Prefix06, Prefix08,
      Prefix09, Prefix0A, Prefix0D, Prefix0E, Prefix0F, Prefix10, Prefix11, Prefix12, Prefix13,
      Prefix14, Prefix15, Prefix16, Prefix17, Prefix18, Prefix19, Prefix20, Prefix21, Prefix22,
      Prefix23, Prefix24, Prefix26, Prefix27, Prefix30, Prefix31, Prefix32, Prefix33, Prefix34,
      Prefix38, Prefix39, Prefix40, Prefix41, Prefix42, Prefix78;
  /// Top byte 0x25: the DID mapper record.
  static const DatFileType DidMapper;
  static const DatFileType LowWordRange;  ///< low 16 bits from 0x0001 to 0xFFFD
  static const DatFileType LowWordFFFF;   ///< low 16 bits 0xFFFF
  static const DatFileType LowWordFFFE;   ///< low 16 bits 0xFFFE
  static const DatFileType IdFFFF0001;    ///< the id 0xFFFF0001 exactly

 private:
  constexpr explicit DatFileType(std::uint16_t value) : value_(value) {}
  friend struct detail::DatFileTypeCodes;

  std::uint16_t value_ = 0;
};

namespace detail {
// Makes the codes below; no one else can make a code that is not one of them.
struct DatFileTypeCodes {
  static constexpr DatFileType make(std::uint16_t value) { return DatFileType(value); }
};
}  // namespace detail

inline constexpr DatFileType DatFileType::Unclassified = detail::DatFileTypeCodes::make(0);
inline constexpr DatFileType DatFileType::Prefix01 = detail::DatFileTypeCodes::make(0x01);
inline constexpr DatFileType DatFileType::Prefix02 = detail::DatFileTypeCodes::make(0x02);
inline constexpr DatFileType DatFileType::Prefix03 = detail::DatFileTypeCodes::make(0x03);
inline constexpr DatFileType DatFileType::Prefix04 = detail::DatFileTypeCodes::make(0x04);
inline constexpr DatFileType DatFileType::Prefix05 = detail::DatFileTypeCodes::make(0x05);
inline constexpr DatFileType DatFileType::Prefix06 = detail::DatFileTypeCodes::make(0x06);
inline constexpr DatFileType DatFileType::Prefix08 = detail::DatFileTypeCodes::make(0x08);
inline constexpr DatFileType DatFileType::Prefix09 = detail::DatFileTypeCodes::make(0x09);
inline constexpr DatFileType DatFileType::Prefix0A = detail::DatFileTypeCodes::make(0x0A);
inline constexpr DatFileType DatFileType::Prefix0D = detail::DatFileTypeCodes::make(0x0D);
inline constexpr DatFileType DatFileType::Prefix0E = detail::DatFileTypeCodes::make(0x0E);
inline constexpr DatFileType DatFileType::Prefix0F = detail::DatFileTypeCodes::make(0x0F);
inline constexpr DatFileType DatFileType::Prefix10 = detail::DatFileTypeCodes::make(0x10);
inline constexpr DatFileType DatFileType::Prefix11 = detail::DatFileTypeCodes::make(0x11);
inline constexpr DatFileType DatFileType::Prefix12 = detail::DatFileTypeCodes::make(0x12);
inline constexpr DatFileType DatFileType::Prefix13 = detail::DatFileTypeCodes::make(0x13);
inline constexpr DatFileType DatFileType::Prefix14 = detail::DatFileTypeCodes::make(0x14);
inline constexpr DatFileType DatFileType::Prefix15 = detail::DatFileTypeCodes::make(0x15);
inline constexpr DatFileType DatFileType::Prefix16 = detail::DatFileTypeCodes::make(0x16);
inline constexpr DatFileType DatFileType::Prefix17 = detail::DatFileTypeCodes::make(0x17);
inline constexpr DatFileType DatFileType::Prefix18 = detail::DatFileTypeCodes::make(0x18);
inline constexpr DatFileType DatFileType::Prefix19 = detail::DatFileTypeCodes::make(0x19);
inline constexpr DatFileType DatFileType::Prefix20 = detail::DatFileTypeCodes::make(0x20);
inline constexpr DatFileType DatFileType::Prefix21 = detail::DatFileTypeCodes::make(0x21);
inline constexpr DatFileType DatFileType::Prefix22 = detail::DatFileTypeCodes::make(0x22);
inline constexpr DatFileType DatFileType::Prefix23 = detail::DatFileTypeCodes::make(0x23);
inline constexpr DatFileType DatFileType::Prefix24 = detail::DatFileTypeCodes::make(0x24);
inline constexpr DatFileType DatFileType::DidMapper = detail::DatFileTypeCodes::make(0x25);
inline constexpr DatFileType DatFileType::Prefix26 = detail::DatFileTypeCodes::make(0x26);
inline constexpr DatFileType DatFileType::Prefix27 = detail::DatFileTypeCodes::make(0x27);
inline constexpr DatFileType DatFileType::Prefix30 = detail::DatFileTypeCodes::make(0x30);
inline constexpr DatFileType DatFileType::Prefix31 = detail::DatFileTypeCodes::make(0x31);
inline constexpr DatFileType DatFileType::Prefix32 = detail::DatFileTypeCodes::make(0x32);
inline constexpr DatFileType DatFileType::Prefix33 = detail::DatFileTypeCodes::make(0x33);
inline constexpr DatFileType DatFileType::Prefix34 = detail::DatFileTypeCodes::make(0x34);
inline constexpr DatFileType DatFileType::Prefix38 = detail::DatFileTypeCodes::make(0x38);
inline constexpr DatFileType DatFileType::Prefix39 = detail::DatFileTypeCodes::make(0x39);
inline constexpr DatFileType DatFileType::Prefix40 = detail::DatFileTypeCodes::make(0x40);
inline constexpr DatFileType DatFileType::Prefix41 = detail::DatFileTypeCodes::make(0x41);
inline constexpr DatFileType DatFileType::Prefix42 = detail::DatFileTypeCodes::make(0x42);
inline constexpr DatFileType DatFileType::Prefix78 = detail::DatFileTypeCodes::make(0x78);
inline constexpr DatFileType DatFileType::LowWordRange = detail::DatFileTypeCodes::make(0xFD);
inline constexpr DatFileType DatFileType::LowWordFFFF = detail::DatFileTypeCodes::make(0xFE);
inline constexpr DatFileType DatFileType::LowWordFFFE = detail::DatFileTypeCodes::make(0xFF);
inline constexpr DatFileType DatFileType::IdFFFF0001 = detail::DatFileTypeCodes::make(0xFE01);

/// Prints the code's name.
std::ostream& operator<<(std::ostream& out, DatFileType type);

/// The directory's entries in ascending id order, only those of `type` (for
/// the archive's kind) when it is given.
std::vector<DatFileEntry> entries_in_id_order(const DatDatabase& database,
                                              std::optional<DatFileType> type = std::nullopt);

}  // namespace brackwater_dat
