#pragma once
// The subcommands of the brackwater-dat tool. Each writes its report through
// `out` and returns the exit status: 0 on success, 1 after printing what went
// wrong on standard error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brackwater_dat/file_type.hpp"
#include "output.hpp"

namespace brackwater_tool {

struct Listing {
  std::optional<brackwater_dat::DatFileType> type;
  bool json = false;
  bool long_form = false;  // also the expanded size of compressed entries
};

struct Extraction {
  std::filesystem::path out;
  std::optional<brackwater_dat::DatFileType> type;
  bool force = false;          // replace existing files (and links) in `out`
  bool skip_existing = false;  // keep existing files and go on
  bool lenient = false;        // write what the lenient read gives for damaged entries
  unsigned jobs = 1;           // threads reading and writing
};

struct Serving {
  unsigned port = 0;  // 0: any free port
  std::string bind = "127.0.0.1";
};

int info(Output& out, const std::filesystem::path& archive, bool json);
int ls(Output& out, const std::filesystem::path& archive, const Listing& listing);
int cat(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool lenient);
int did_mapper(Output& out, const std::filesystem::path& archive, std::uint32_t id, bool json);
int extract(Output& out, const std::filesystem::path& archive, const Extraction& extraction);
int verify(Output& out, const std::filesystem::path& archive, unsigned jobs);
int check(Output& out, const std::filesystem::path& archive, bool json, unsigned jobs);
/// Serves the archive browser until SIGINT or SIGTERM (Linux only).
int serve(Output& out, const std::filesystem::path& archive, const Serving& serving);

}  // namespace brackwater_tool
