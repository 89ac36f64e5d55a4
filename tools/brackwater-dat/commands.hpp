#pragma once
// The subcommands of the brackwater-dat tool. Each returns the process exit
// status: 0 on success, 1 after printing one error line on standard error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brackwater_tool {

struct Listing {
  std::optional<std::string> type;  // a DatFileType name, any case, '-' and '_' ignored
  bool json = false;
};

int info(const std::filesystem::path& archive, bool json);
int ls(const std::filesystem::path& archive, const Listing& listing);
int cat(const std::filesystem::path& archive, std::uint32_t id, bool force);
int extract(const std::filesystem::path& archive, const std::filesystem::path& out,
            const std::optional<std::string>& type, bool force);
int did_mapper(const std::filesystem::path& archive, std::uint32_t id, bool json);
int verify(const std::filesystem::path& archive);

}  // namespace brackwater_tool
