#pragma once
// Helpers the subcommands share: opening, type filters, error lines.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwater_dat/brackwater_dat.hpp"

namespace brackwater_tool {

/// Prints "brackwater-dat: " + `message` on standard error; returns 1.
int fail(std::string_view message);

/// Opens the archive; prints the error and returns nothing on failure.
std::optional<brackwater_dat::DatDatabase> open_archive(const std::filesystem::path& archive);

/// The file type a user names ("did-mapper", "DidMapper", "prefix06"), if any.
std::optional<brackwater_dat::DatFileType> parse_type(std::string_view name);

/// The directory's entries in ascending id order, of `type` only when given.
std::vector<brackwater_dat::DatFileEntry> sorted_entries(
    const brackwater_dat::DatDatabase& database, std::optional<brackwater_dat::DatFileType> type);

/// A file id written in hexadecimal, with or without "0x".
std::optional<std::uint32_t> parse_id(std::string_view text);

}  // namespace brackwater_tool
