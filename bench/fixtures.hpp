#pragma once
// Archives and inputs the benchmarks share, written by testkit into a
// temporary folder when the benchmark binary starts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "brackwater_dat/file_io.hpp"
#include "testkit/bytes.hpp"

namespace bench {

/// A folder under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

/// An archive whose directory holds `entries` entries in a realistic tree
/// (block_size 1024, nodes mostly full). Written once per size.
const std::filesystem::path& directory_archive(std::size_t entries);

/// An archive holding one stored file of `size` bytes under id 0x06000001.
const std::filesystem::path& fetch_archive(std::size_t size);

/// An archive of `entries` files of 64 bytes to 2 KiB, a third of them stored
/// LRS-compressed (block_size 1024). Written once per size.
const std::filesystem::path& scan_archive(std::size_t entries);

/// One positional read: where and how many bytes.
struct Read {
  std::uint64_t offset;
  std::size_t length;
};

/// Forwards to a real file and records every positional read made through it.
class RecordingFile final : public brackwater_dat::FileIo {
 public:
  RecordingFile(std::unique_ptr<brackwater_dat::FileIo> inner, std::vector<Read>& log)
      : inner_(std::move(inner)), log_(log) {}
  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    log_.push_back({offset, into.size()});
    return inner_->pread(into, offset);
  }
  std::expected<std::size_t, int> read(std::span<std::uint8_t> into) override {
    return inner_->read(into);
  }
  std::expected<void, int> seek(std::uint64_t position) override { return inner_->seek(position); }
  std::expected<std::uint64_t, int> tell() override { return inner_->tell(); }
  std::expected<std::uint64_t, int> length() override { return inner_->length(); }

 private:
  std::unique_ptr<brackwater_dat::FileIo> inner_;
  std::vector<Read>& log_;
};

/// Bytes of heap memory in use right now.
std::size_t heap_in_use();

}  // namespace bench
