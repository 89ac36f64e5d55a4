// Files read out of memory: bytes read whole, or a mapping of an open file.

#include "mapped_file.hpp"

#include <algorithm>
#include <cstring>

#include "positional_file.hpp"

namespace brackwater_dat {
namespace {

// A file whose bytes lie in memory, kept there by `owner`; each positional
// read copies out of them.
class MemoryFile final : public detail::PositionalFile {
 public:
  MemoryFile(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    if (offset >= bytes_.size()) return 0;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - offset));
    std::memcpy(into.data(), bytes_.data() + offset, count);
    return count;
  }
  std::expected<std::uint64_t, int> length() override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
};

}  // namespace

std::unique_ptr<FileIo> file_in_memory(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const std::span<const std::uint8_t> view(*owner);
  return std::make_unique<MemoryFile>(view, std::move(owner));
}

namespace detail {

std::unique_ptr<FileIo> mapped_file(std::unique_ptr<FileIo> file, const std::uint8_t* bytes,
                                    std::uint64_t length, Unmap unmap) {
  // Reads are bounds-checked against the length the file had when it was
  // mapped; the file (and so its descriptor) stays open beside the mapping.
  std::shared_ptr<FileIo> kept(std::move(file));
  std::shared_ptr<const void> owner(bytes, [kept, length, unmap](const void* mapped) {
    unmap(static_cast<const std::uint8_t*>(mapped), length);
  });
  return std::make_unique<MemoryFile>(
      std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)), std::move(owner));
}

}  // namespace detail
}  // namespace brackwater_dat
