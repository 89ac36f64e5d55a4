#pragma once
// An archive file held in memory, with faults on request: interrupted reads,
// reads that deliver one byte at a time, and I/O errors at chosen offsets.
// Like a real file, its positional read is safe from many threads at once,
// faults included; the sequential side (read, seek, tell) is not.

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include "brackwater_dat/error.hpp"

#include "brackwater_dat/file_io.hpp"
#include "testkit/bytes.hpp"

namespace testkit {

struct Faults {
  bool interrupt_every_other_read =
      false;  ///< every second call fails with os_error::interrupted (EINTR) first
  bool one_byte_at_a_time = false;  ///< reads deliver at most one byte
  std::optional<std::uint64_t>
      eio_at;  ///< a positional read covering this offset fails with os_error::io_failure (EIO)
  std::optional<int> tell_error;        ///< tell() fails with this error
  std::optional<int> seek_error_after;  ///< seek() fails with this error after the first seek
};

class MemoryFile final : public brackwater_dat::FileIo {
 public:
  explicit MemoryFile(Bytes bytes, Faults faults = {})
      : bytes_(std::move(bytes)), faults_(faults) {}

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    ++*pread_calls_;
    if (interrupt()) return std::unexpected(brackwater_dat::os_error::interrupted);
    if (faults_.eio_at && *faults_.eio_at >= offset && *faults_.eio_at < offset + into.size()) {
      return std::unexpected(brackwater_dat::os_error::io_failure);
    }
    return copy_out(into, offset);
  }

  std::expected<std::size_t, int> read(std::span<std::uint8_t> into) override {
    if (interrupt()) return std::unexpected(brackwater_dat::os_error::interrupted);
    const std::size_t n = copy_out(into, position_);
    position_ += n;
    return n;
  }

  std::expected<void, int> seek(std::uint64_t position) override {
    if (faults_.seek_error_after && seeks_++ > 0) return std::unexpected(*faults_.seek_error_after);
    position_ = position;
    return {};
  }

  std::expected<std::uint64_t, int> tell() override {
    if (faults_.tell_error) return std::unexpected(*faults_.tell_error);
    return position_;
  }

  std::expected<std::uint64_t, int> length() override { return bytes_.size(); }

  /// Counts the positional reads asked of this file (interrupted ones
  /// included); the counter outlives the file.
  std::shared_ptr<const std::atomic<std::size_t>> pread_counter() const { return pread_calls_; }

 private:
  bool interrupt() { return faults_.interrupt_every_other_read && (calls_++ % 2 == 0); }

  std::size_t copy_out(std::span<std::uint8_t> into, std::uint64_t offset) const {
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(into.size(), bytes_.size() - offset);
    if (faults_.one_byte_at_a_time) n = std::min<std::size_t>(n, 1);
    std::memcpy(into.data(), bytes_.data() + offset, n);
    return n;
  }

  Bytes bytes_;
  Faults faults_;
  std::uint64_t position_ = 0;
  std::atomic<std::size_t> calls_ = 0;
  std::size_t seeks_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> pread_calls_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

/// A shared handle to a memory file, so a test can count its reads after
/// handing the file to a database.
inline std::unique_ptr<MemoryFile> memory_file(Bytes bytes, Faults faults = {}) {
  return std::make_unique<MemoryFile>(std::move(bytes), faults);
}

}  // namespace testkit
