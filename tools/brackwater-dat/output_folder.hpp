#pragma once
// The folder `extract` writes into. Names are looked up and created in that
// folder only, and a link (a symbolic link, or on Windows any reparse point)
// planted in it is never followed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "brackwater_dat/error.hpp"

namespace brackwater_tool {

class OutputFolder {
 public:
  /// Makes `path` and its parents where missing, and opens it.
  static std::expected<OutputFolder, brackwater_dat::IoError> open(
      const std::filesystem::path& path);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  OutputFolder(const OutputFolder&) = delete;
  ~OutputFolder();

  /// True when `name` exists in the folder as anything, a dangling link included.
  bool contains(const std::string& name) const;
  /// Creates `name` holding `bytes`; fails when the name exists.
  std::expected<void, brackwater_dat::IoError> create_new(
      const std::string& name, std::span<const std::uint8_t> bytes) const;
  /// Writes `bytes` under `name`, replacing whatever the name holds: the bytes
  /// go to a fresh file first, which is then renamed over the name. A rename
  /// replaces a link itself, never what it points at.
  std::expected<void, brackwater_dat::IoError> replace(const std::string& name,
                                                       std::span<const std::uint8_t> bytes) const;

 private:
#ifdef _WIN32
  explicit OutputFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
#else
  explicit OutputFolder(int fd) : fd_(fd) {}
  int fd_;
#endif
};

}  // namespace brackwater_tool
