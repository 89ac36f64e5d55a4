// A file read through pieces of it kept in memory, for a host whose every
// read is dear.

#include "brackwater_dat/file_io.hpp"
#include "file_pieces.hpp"
#include "positional_file.hpp"

namespace brackwater_dat {
namespace {

class PieceCachedFile final : public detail::PositionalFile {
 public:
  explicit PieceCachedFile(std::unique_ptr<FileIo> file)
      : file_(std::move(file)),
        pieces_([this](std::span<std::uint8_t> into, std::uint64_t offset) -> std::size_t {
          const auto got = file_->pread(into, offset);
          return got ? *got : 0;
        }) {}

  std::expected<std::size_t, int> pread(std::span<std::uint8_t> into,
                                        std::uint64_t offset) override {
    if (into.size() <= 4 * detail::FilePieces::kPiece && pieces_.copy(into, offset)) {
      return into.size();
    }
    return file_->pread(into, offset);  // a long read, or one at the file's end: as it comes
  }
  std::expected<std::uint64_t, int> length() override { return file_->length(); }

 private:
  std::unique_ptr<FileIo> file_;
  detail::FilePieces pieces_;
};

}  // namespace

std::unique_ptr<FileIo> piece_cached(std::unique_ptr<FileIo> file) {
  return std::make_unique<PieceCachedFile>(std::move(file));
}

}  // namespace brackwater_dat
