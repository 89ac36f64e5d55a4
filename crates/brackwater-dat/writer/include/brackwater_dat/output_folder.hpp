#pragma once
// The folder `extract` writes into. Names are looked up and created in that
// folder only, and a link (a symbolic link, or on Windows any reparse point)
// planted in it is never followed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "brackwater_dat/error.hpp"

namespace brackwater_dat::writer {

/// The OS error `OutputFolder::open_folder` gives for a name that holds a link
/// or something other than a folder (its message says which).
#ifdef _WIN32
inline constexpr int kFolderTaken = 183;  // ERROR_ALREADY_EXISTS
#else
inline constexpr int kFolderTaken = 17;  // EEXIST
#endif

class OutputFolder {
 public:
  /// Makes `path` and its parents where missing, and opens it.
  static std::expected<OutputFolder, brackwater_dat::IoError> open(
      const std::filesystem::path& path);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  OutputFolder(const OutputFolder&) = delete;
  ~OutputFolder();

  /// Opens the folder `name` inside this one, making it where missing, without
  /// following a link: a link there (or anything but a folder) is refused with
  /// `kFolderTaken`, unless `replace_link`, which removes a link and makes a folder
  /// in its place. Nothing is ever made or written where a link points.
  std::expected<OutputFolder, brackwater_dat::IoError> open_folder(const std::string& name,
                                                                   bool replace_link) const;
  /// Why `name` cannot be opened as a folder without `replace_link`: "is a
  /// link", "is not a folder"; nothing where it is a folder or is missing.
  /// Looked at, not followed, and nothing is made.
  std::optional<std::string> taken(const std::string& name) const;
  /// True when the folder holds nothing.
  bool empty() const;
  /// True when `name` exists in the folder as anything, a dangling link included.
  bool contains(const std::string& name) const;
  /// A file's modification (and access) time, in seconds since 1970 UTC;
  /// nothing leaves the time of writing.
  using Time = std::optional<std::uint32_t>;

  /// Creates `name` holding `bytes`, stamped with `time`; fails when the name
  /// exists.
  std::expected<void, brackwater_dat::IoError> create_new(const std::string& name,
                                                          std::span<const std::uint8_t> bytes,
                                                          Time time = {}) const {
    return write(name, bytes, false, time);
  }
  /// Writes `bytes` under `name`, stamped with `time`, replacing whatever the
  /// name holds. A rename replaces a link itself, never what it points at.
  std::expected<void, brackwater_dat::IoError> replace(const std::string& name,
                                                       std::span<const std::uint8_t> bytes,
                                                       Time time = {}) const {
    return write(name, bytes, true, time);
  }
  /// The name a file has while it is written: hidden, and never a name that
  /// an entry's file can have.
  static std::string partial_name(const std::string& name) { return "." + name + ".partial"; }

 private:
  // Both write the bytes to `partial_name(name)` first and rename that to
  // `name` once it is complete (a fresh file, where the system allows, is
  // written without a name and linked in): a file under its final name is
  // always whole.
  std::expected<void, brackwater_dat::IoError> write(const std::string& name,
                                                     std::span<const std::uint8_t> bytes,
                                                     bool replacing, Time time) const;
#ifdef _WIN32
  explicit OutputFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
#else
  explicit OutputFolder(int fd) : fd_(fd) {}
  // How a file written unnamed gets its name, as far as this folder has shown.
  enum class Link : std::uint8_t { Untried, Descriptor, ProcPath, Unavailable };
  // A fresh file written unnamed (O_TMPFILE) and linked in under `name` once
  // complete; nothing where this folder cannot have one (the caller then
  // writes a partial file and renames it).
  std::optional<std::expected<void, brackwater_dat::IoError> > write_unnamed(
      const std::string& name, std::span<const std::uint8_t> bytes, Time time) const;
  int fd_;
  mutable std::atomic<Link> link_{Link::Untried};
#endif
};

}  // namespace brackwater_dat::writer
