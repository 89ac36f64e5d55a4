#pragma once
// What the subcommands share about archives: where the default one is,
// opening one with errors a person can act on, naming types and ids, and the
// one-line form of a library error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brackwater_dat/brackwater_dat.hpp"

namespace brackwater_tool {

/// The archive used when none is given: `BRACKWATER_PORTAL_DAT` when it names
/// something, else `portal.dat` in the working directory, else the library's
/// own default place.
std::optional<std::filesystem::path> default_archive();

/// Opens `archive`. On failure prints one error line (saying first when the
/// file is no DAT archive at all) and returns nothing. When the archive opens
/// but its magic is not 0x5442, prints a warning and goes on.
std::optional<brackwater_dat::DatDatabase> open_archive(const std::filesystem::path& archive);

/// The error's display text, then what the library knew of where it arose:
/// " (detail)", " at 0x0000A000" and, unless `with_file_id` is false (the line
/// already names the file), " in file 06000001".
std::string describe(const brackwater_dat::DatError& error, bool with_file_id = true);

/// The file type a user names ("did-mapper", "DidMapper", "prefix06"), if any.
std::optional<brackwater_dat::DatFileType> parse_type(std::string_view name);
/// Every type name `parse_type` knows, for usage messages.
std::string type_names();

/// A file id written in hexadecimal, with or without "0x".
std::optional<std::uint32_t> parse_id(std::string_view text);

/// The directory's entries in ascending id order, of `type` only when given.
std::vector<brackwater_dat::DatFileEntry> sorted_entries(
    const brackwater_dat::DatDatabase& database, std::optional<brackwater_dat::DatFileType> type);

/// The type of `id` in `database`, by name ("DidMapper").
std::string type_name(const brackwater_dat::DatDatabase& database, std::uint32_t id);

/// The expanded size of an entry: its stored size, or for a compressed entry
/// the size its stream declares (its first 4 bytes, read without decoding it).
std::optional<std::uint32_t> expanded_size(const brackwater_dat::DatDatabase& database,
                                           const brackwater_dat::DatFileEntry& entry);

/// An entry as JSON: its fields (ids, offsets and flags in hex), its type,
/// whether it is compressed and, when `with_expanded`, its expanded size.
nlohmann::ordered_json entry_json(const brackwater_dat::DatDatabase& database,
                                  const brackwater_dat::DatFileEntry& entry, bool with_expanded);

/// A DID mapper record as JSON: id, lead bytes, four tables with hex keys.
nlohmann::ordered_json did_mapper_json(const brackwater_dat::DidMapper& record);

}  // namespace brackwater_tool
