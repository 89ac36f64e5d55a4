#include "window_file.hpp"

namespace brackwater_dat::detail {

WindowFile::WindowFile(FileIo& file)
    : file_(file), pieces_([&file](std::span<std::uint8_t> into, std::uint64_t offset) {
        const auto got = file.pread(into, offset);
        return got ? *got : 0;
      }) {}

std::expected<std::size_t, int> WindowFile::pread(std::span<std::uint8_t> into,
                                                  std::uint64_t offset) {
  if (into.size() <= kServed && pieces_.copy(into, offset)) return into.size();
  return file_.pread(into, offset);
}

}  // namespace brackwater_dat::detail
