#include "host_file.hpp"

// Reads up to `size` bytes at `offset` of file `file` into `into`: how many
// (0 at its end), or a negative errno. Offsets are whole numbers below 2^53.
extern "C" __attribute__((import_module("brackwater"), import_name("pread"))) std::int32_t
brackwater_host_pread(std::uint32_t file, std::uint8_t* into, std::uint32_t size, double offset);
// The file's length in bytes, or a negative errno.
extern "C" __attribute__((import_module("brackwater"), import_name("length"))) double
brackwater_host_length(std::uint32_t file);

namespace brackwater_wasm {
namespace {

// The host's file, each read a call out of the module.
class HostFile final : public brackwater_dat::FileIo {
 public:
  explicit HostFile(std::uint32_t file) : file_(file) {}

  std::expected<std::size_t, int> read(std::span<std::uint8_t> into) override {
    auto got = pread(into, position_);
    if (got) position_ += *got;
    return got;
  }
  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    const std::int32_t got = brackwater_host_pread(
        file_, into.data(), static_cast<std::uint32_t>(into.size()), static_cast<double>(offset));
    if (got < 0) return std::unexpected(-got);
    return static_cast<std::size_t>(got);
  }
  std::expected<void, int> seek(std::uint64_t position) override {
    position_ = position;
    return {};
  }
  std::expected<std::uint64_t, int> tell() override { return position_; }
  std::expected<std::uint64_t, int> length() override {
    const double length = brackwater_host_length(file_);
    if (length < 0) return std::unexpected(static_cast<int>(-length));
    return static_cast<std::uint64_t>(length);
  }

 private:
  std::uint32_t file_;
  std::uint64_t position_ = 0;
};

}  // namespace

// Each read is the host's to make cheap: a browser's worker reads a File in
// chunks it keeps (each read of a File costs about a millisecond), Node reads
// its descriptor. The module reads what it needs, a block where the blocks
// lie at random, and copies no more than that.
std::unique_ptr<brackwater_dat::FileIo> host_file(std::uint32_t file) {
  return std::make_unique<HostFile>(file);
}

}  // namespace brackwater_wasm
