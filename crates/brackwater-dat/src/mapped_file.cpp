/*
 * Serves reads by copying out of memory that is already mapped. Sequential reads, inherited from
 * the base class, go through the same bounded copy at a position the base keeps, so mapping and
 * length stay fixed for the object's life.
 */
#include "mapped_file.hpp"

#include <algorithm>
#include <cstring>

#include "positional_file.hpp"

namespace brackwater_dat::detail {
namespace {

class MappedFile final : public PositionalFile {
 public:
  // Keeps `file` (and so its descriptor) open beside the mapping.
  MappedFile(std::unique_ptr<FileIo> file, const std::uint8_t* bytes, std::uint64_t length,
             Unmap unmap)
      : file_(std::move(file)), bytes_(bytes), length_(length), unmap_(unmap) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Runs before the members are destroyed, so the bytes are unmapped while `file_` is still open.
  ~MappedFile() override { unmap_(bytes_, length_); }

  // Bounds-checked against the length the file had when it was mapped.
  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    // Also keeps the subtraction below from wrapping. With length 10, a 4-byte read at offset 8
    // copies min(4, 2) = 2 bytes.
    if (offset >= length_) return 0;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length_ - offset));
    std::memcpy(into.data(), bytes_ + offset, count);
    return count;
  }
  std::expected<std::uint64_t, int> length() override { return length_; }

 private:
  std::unique_ptr<FileIo> file_;
  const std::uint8_t* bytes_;
  std::uint64_t length_;
  Unmap unmap_;
};

}  // namespace

std::unique_ptr<FileIo> mapped_file(std::unique_ptr<FileIo> file, const std::uint8_t* bytes,
                                    std::uint64_t length, Unmap unmap) {
  return std::make_unique<MappedFile>(std::move(file), bytes, length, unmap);
}

}  // namespace brackwater_dat::detail
