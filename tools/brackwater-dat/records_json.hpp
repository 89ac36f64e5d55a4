#pragma once
// The JSON forms of the library's records, shared by the commands' --json
// output and the archive browser's API.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "brackwater_dat/archive.hpp"
#include "brackwater_dat/archive_check.hpp"
#include "brackwater_dat/database.hpp"
#include "brackwater_dat/file_type/did_mapper.hpp"

namespace brackwater_tool {

/// The header's fields (`version_string` as hex, and as text in `version_text`).
nlohmann::ordered_json header_json(const brackwater_dat::DatHeader& header);

/// `header_json`, then the archive kind and the entry count.
nlohmann::ordered_json info_json(const brackwater_dat::DatDatabase& database);

/// An entry as JSON: its fields (ids, offsets and flags in hex), its type and
/// whether it is compressed.
nlohmann::ordered_json entry_json(const brackwater_dat::DatDatabase& database,
                                  const brackwater_dat::DatFileEntry& entry);
/// `entry_json` written into `item`, reusing what it holds: a listing that
/// fills one item an entry allocates next to nothing.
void fill_entry_json(nlohmann::ordered_json& item, const brackwater_dat::DatDatabase& database,
                     const brackwater_dat::DatFileEntry& entry);

/// One entry of a listing (`ls --json`, the module's entries): `entry_json`
/// and "expanded", its exact size or null where it has none (its bytes or
/// blocks damaged), written into `item` as `fill_entry_json` writes it.
void fill_listed_entry(nlohmann::ordered_json& item, const brackwater_dat::DatDatabase& database,
                       const brackwater_dat::DatFileEntry& entry,
                       std::optional<std::uint64_t> expanded);
/// A listing's "total": "entries", "size" (stored bytes) and "expanded" (null
/// where any entry has no exact size); `sizes` goes with `entries`, index by index.
nlohmann::ordered_json listing_total(std::span<const brackwater_dat::DatFileEntry> entries,
                                     std::span<const std::optional<std::uint64_t>> sizes);

/// `ls -l --json` of the whole archive as one document: every entry with its
/// exact size (the archive's pass), and the total.
nlohmann::ordered_json listing_json(const brackwater_dat::Archive& archive);

/// A DID mapper record as JSON: id, lead bytes, four tables with hex keys in
/// ascending key order; with `raw`, each name table followed by its texts'
/// stored bytes in hex ("client_name_map_raw").
nlohmann::ordered_json did_mapper_json(const brackwater_dat::DidMapper& record,
                                       const brackwater_dat::DidMapperRawTexts* raw = nullptr);

/// The block map's findings: "claimed_twice" (how many ranges), "damage"
/// (the texts of those kept), "without_files" (those of them between owners
/// that are not files: a node, the header, the free list), "notes", "free_blocks",
/// "unowned_blocks", "unowned_bytes" and "bytes_past_last_block".
nlohmann::ordered_json block_report_json(const brackwater_dat::BlockReport& report);

/// The directory's findings: "misplaced" (how many entries point where no
/// chain can start), "damage" (their texts) and "notes" (the directory's,
/// then `record_notes`).
nlohmann::ordered_json directory_report_json(const brackwater_dat::BlockReport& blocks,
                                             const brackwater_dat::DirectoryReport& directory,
                                             const std::vector<std::string>& record_notes = {});


/// What `check --json` gives: "entries", "damaged" (each id, type, level and
/// error, in id order), "blocks" (`block_report_json`) and "directory"
/// (`directory_report_json`).
nlohmann::ordered_json check_json(const brackwater_dat::ArchiveCheck& found,
                                  const brackwater_dat::DatDatabase& database);

/// The type of `id` in `database`, by name ("DidMapper").
std::string type_name(const brackwater_dat::DatDatabase& database, std::uint32_t id);

}  // namespace brackwater_tool
