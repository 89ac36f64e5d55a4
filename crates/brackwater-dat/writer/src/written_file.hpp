#pragma once
// A file written under a temporary name in its destination's folder, and
// renamed to the destination only once every byte is on the disk: until
// `commit` succeeds, and after any failure, nothing lies under the final
// name, and the temporary file is removed when the object goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "brackwater_dat/writer.hpp"

namespace brackwater_dat::writer {

class WrittenFile {
 public:
  /// Refuses a destination that exists unless `replace`; makes the
  /// temporary file beside it.
  static std::expected<WrittenFile, WriteError> create(const std::filesystem::path& destination,
                                                       bool replace);
  WrittenFile(WrittenFile&& other) noexcept;
  WrittenFile& operator=(WrittenFile&&) = delete;
  ~WrittenFile();

  /// Appends `bytes` (through a buffer of 1 MiB).
  std::expected<void, WriteError> write(std::span<const std::uint8_t> bytes);
  /// Appends `count` zero bytes.
  std::expected<void, WriteError> zeros(std::uint64_t count);
  /// Writes `bytes` at `offset`, over what was written there (after what is
  /// buffered).
  std::expected<void, WriteError> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// Writes what is buffered, flushes the file to the disk, closes it and
  /// renames it to the destination (again refusing one that appeared
  /// meanwhile, unless `replace`).
  std::expected<void, WriteError> commit();

 private:
  WrittenFile(std::filesystem::path destination, std::filesystem::path temporary, int descriptor,
              bool replace);
  std::expected<void, WriteError> drain();
  WriteError failed(const std::string& what) const;

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  bool replace_ = false;
  std::vector<std::uint8_t> buffer_;
};

/// "B.dat: exists (--force replaces it)"
WriteError exists_error(const std::filesystem::path& destination);

}  // namespace brackwater_dat::writer
