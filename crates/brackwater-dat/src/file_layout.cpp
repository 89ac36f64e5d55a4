#include "brackwater_dat/file_layout.hpp"

#include <algorithm>
#include <cstring>

namespace brackwater_dat {

std::expected<FileLayout, DatError> FileLayout::of(const DatDatabase& database,
                                                   const DatFileEntry& entry) {
  auto blocks = database.chain_blocks(entry.offset, entry.size);
  if (!blocks) return std::unexpected(std::move(blocks.error()).with_context({.file_id = entry.id}));
  FileLayout layout;
  layout.blocks_ = std::move(*blocks);
  layout.blocks_.shrink_to_fit();
  layout.block_size_ = database.header().block_size;
  layout.room_ = layout.block_size_ - 4;  // chain_blocks refuses a block_size below 5
  layout.size_ = entry.size;
  return layout;
}

std::expected<std::size_t, DatError> FileLayout::read(const DatDatabase& database,
                                                      std::uint64_t offset,
                                                      std::span<std::uint8_t> out) const {
  if (offset >= size_ || blocks_.empty()) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset)));
  const std::size_t last = blocks_.size() - 1;
  // Blocks are read a run of adjacent ones at a time, through a buffer below
  // the C library's threshold for a mapping of its own.
  constexpr std::size_t kRun = std::size_t{64} << 10;
  std::vector<std::uint8_t> run;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(at / room_, last));
    const std::uint64_t in = at - k * room_;
    if (k == last) {
      // The last block: the rest lies after its pointer, past its room where
      // its pointer is 0.
      if (auto ok = database.read_bytes(blocks_[k] + 4 + in, out.subspan(done)); !ok) {
        return std::unexpected(ok.error());
      }
      return out.size();
    }
    // Blocks k..m, each right after the one before, the last of them
    // holding the range's end or filling the run.
    std::size_t m = k;
    const std::uint64_t end = offset + out.size();
    while (m + 1 < last && blocks_[m + 1] == blocks_[m] + block_size_ &&
           (m + 1) * room_ < end && (m + 2 - k) * block_size_ <= kRun) {
      ++m;
    }
    const std::uint64_t first_byte = blocks_[k] + 4 + in;
    const std::uint64_t wanted_in_m = std::min<std::uint64_t>(room_, end - m * room_);
    const std::uint64_t last_byte = blocks_[m] + 4 + wanted_in_m;
    run.resize(static_cast<std::size_t>(last_byte - first_byte));
    if (auto ok = database.read_bytes(first_byte, run); !ok) return std::unexpected(ok.error());
    // Each block's data, without the next block's pointer.
    std::uint64_t from = 0;
    for (std::size_t b = k; b <= m && done < out.size(); ++b) {
      const std::uint64_t skip = b == k ? in : 0;
      const std::size_t part = static_cast<std::size_t>(
          std::min<std::uint64_t>(room_ - skip, out.size() - done));
      std::memcpy(out.data() + done, run.data() + from, part);
      done += part;
      from += part + 4;
    }
  }
  return out.size();
}

}  // namespace brackwater_dat
