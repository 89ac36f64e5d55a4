#include "brackwater_dat/database.hpp"

#include <algorithm>
#include <cstring>

#include "brackwater_dat/utils.hpp"
#include "chain_reader.hpp"
#include "file_pieces.hpp"
#include "lrs.hpp"
#include "retry.hpp"

namespace brackwater_dat {
namespace {
DatError stream_too_short(std::uint32_t id, std::size_t stored);
DatError stream_length_differs(std::uint32_t id, std::uint64_t declared, std::uint64_t produced);
}  // namespace

ChainReader::ChainReader(DatHeader header, std::unique_ptr<FileIo> file,
                            std::uint64_t file_length)
    : header_(header), file_(std::move(file)), file_length_(file_length) {}

DatDatabase::DatDatabase(std::unique_ptr<ChainReader> reader) : reader_(std::move(reader)) {}
DatDatabase::DatDatabase(DatDatabase&&) noexcept = default;
DatDatabase& DatDatabase::operator=(DatDatabase&&) noexcept = default;
DatDatabase::~DatDatabase() = default;

// The blocks one chain visits, to find a block it visits twice. Chains of up
// to 256 blocks (a quarter of a megabyte at the usual block size) need no
// allocation; sorting a few thousand positions costs little beside reading
// the blocks.
class ChainReader::BlockLog {
 public:
  void add(std::uint32_t block) {
    if (count_ < small_.size()) {
      small_[count_++] = block;
      return;
    }
    if (large_.empty()) large_.assign(small_.begin(), small_.end());
    large_.push_back(block);
  }
  std::optional<std::uint32_t> repeated() {
    const std::span<std::uint32_t> blocks =
        large_.empty() ? std::span<std::uint32_t>(small_.data(), count_) : large_;
    std::sort(blocks.begin(), blocks.end());
    const auto twice = std::adjacent_find(blocks.begin(), blocks.end());
    if (twice == blocks.end()) return std::nullopt;
    return *twice;
  }

 private:
  std::array<std::uint32_t, 256> small_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> large_;
};

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path,
                                                       OpenOptions options) {
  auto file = open_read_only(path, options);
  if (!file) return std::unexpected(DatError::PathError{path, std::move(file.error())});
  return open(std::move(*file), options);
}

std::expected<DatDatabase, DatError> DatDatabase::open(std::unique_ptr<FileIo> file,
                                                       OpenOptions options) {
  if (auto at = file->seek(DatHeader::kPosition); !at) {
    return std::unexpected(IoError::from_os(at.error()));
  }
  auto header = read_dat_header(*file);
  if (!header) return std::unexpected(std::move(header.error()));
  const auto length = file->length();
  if (!length) return std::unexpected(IoError::from_os(length.error()));

  auto reader = std::make_unique<ChainReader>(*header, std::move(file), *length);
  if (auto walked = reader->read_directory(options.salvage, options.jobs); !walked) {
    return std::unexpected(walked.error());
  }
  return DatDatabase(std::move(reader));
}

std::span<const std::uint32_t> ChainReader::node_blocks(std::size_t k) const {
  if (k >= node_block_ends_.size()) return {};
  const std::size_t begin = k == 0 ? 0 : node_block_ends_[k - 1];
  return std::span(node_blocks_).subspan(begin, node_block_ends_[k] - begin);
}

std::uint64_t ChainReader::blocks_in_file() const {
  return file_length_ / std::max<std::uint32_t>(header_.block_size, 1) + 1;
}

std::expected<std::vector<std::uint8_t>, DatError> ChainReader::read_file_data(
    std::uint32_t offset, std::uint32_t size) const {
  std::uint64_t block_budget = blocks_in_file();
  return read_chain({.offset = offset, .budget = block_budget}, size);
}

std::expected<std::vector<std::uint8_t>, DatError> ChainReader::read_chain(
    const Chain& chain, std::uint32_t size) const {
  if (size == 0) return std::vector<std::uint8_t>{};
  if (auto ok = check_chain(chain, size); !ok) return std::unexpected(ok.error());
  std::vector<std::uint8_t> out(size);
  if (auto ok = read_chain_into(chain, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<void, DatError> ChainReader::check_chain(const Chain& chain,
                                                       std::uint64_t size) const {
  if (header_.block_size < 5) {
    return std::unexpected(
        DatError(DatError::Corruption{"block_size " + std::to_string(header_.block_size) +
                                      " leaves no room for data in a block"})
            .with_context({.position = chain.offset, .file_id = chain.file_id}));
  }
  // No chain can deliver more bytes than the file holds: the reads would meet
  // its end. Say so before allocating a buffer of a size the file made up.
  if (size > file_length_) {
    return std::unexpected(
        DatError(IoError::unexpected_eof())
            .with_context({
                .position = chain.offset,
                .file_id = chain.file_id,
                .detail = "chain claims " + std::to_string(size) + " bytes of a " +
                          std::to_string(file_length_) + "-byte file",
            }));
  }
  return {};
}

// A chain of a sound archive visits each of its blocks once, so it can visit no
// more blocks than the file holds; `chain.budget` counts down the visits left.
// `out` is not empty and `check_chain` has passed for its size.
//
// Where blocks are small and more than one is needed, one read takes the block
// and the blocks that follow it in the file: a chain often goes on in the very
// next block, and then no further read is needed for it. The span starts at
// two blocks (or as many as `chain.ahead` says: one where the chains before
// it jumped), doubles (up to 16 KiB) while the chain keeps to
// consecutive blocks, and shrinks back to one block a read when it does not.
// Otherwise each block costs one positional read of its pointer and data
// together: the first block lands at the start of `out` and its data moves
// down over the pointer (or, where `out` is too short for the pointer too, in
// a scratch buffer); every later one lands 4 bytes early in `out`, over bytes
// already filled, which are put back once the pointer is out.
std::expected<void, DatError> ChainReader::read_chain_into(const Chain& chain,
                                                           std::span<std::uint8_t> out) const {
  FileIo& source = chain.source != nullptr ? *chain.source : *file_;
  const std::uint64_t size = out.size();
  const std::uint64_t block_size = header_.block_size;
  const std::uint64_t room = block_size - 4;
  const std::uint64_t most_ahead = kAheadBytes / block_size;  // blocks one read may cover
  std::uint64_t ahead_blocks = chain.ahead ? chain.ahead->first_span : 2;  // the next read's
  const std::uint64_t stride = chain.ahead ? chain.ahead->stride : 1;  // blocks apart, as learnt
  std::uint64_t filled = 0;
  std::uint32_t block = chain.offset;
  std::array<std::uint8_t, 4 + kScratchRoom> scratch;
  std::array<std::uint8_t, kAheadBytes> ahead;
  // Errors of this chain name the file it belongs to, and the block at fault.
  auto failed = [&](IoError error) {
    return std::unexpected(DatError(
        error.with_context({.position = error.context().position, .file_id = chain.file_id})));
  };
  // What the first block's pointer shows sets the next chain's first read.
  auto learn = [&](std::uint32_t next) {
    if (chain.ahead == nullptr || filled != 0 || next == 0 || size <= room) return;
    const bool consecutive = next == block + block_size;
    const std::uint64_t gap = next > block ? next - block : 0;
    const std::uint64_t apart = (gap + block_size - 1) / block_size;
    const bool near = gap != 0 && apart + 1 <= std::min(kNearBlocks, most_ahead);
    chain.ahead->first_span = near ? apart + 1 : 1;
    chain.ahead->stride = near ? apart : 1;
    ++(consecutive ? chain.ahead->consecutive : chain.ahead->jumped);
  };
  // Counts a visit to `block`; fails when the chain has visited more blocks
  // than the file holds.
  auto enter = [&] { return enter_block(chain, block); };
  for (;;) {
    if (auto ok = enter(); !ok) return ok;
    std::uint64_t remaining = size - filled;
    std::uint64_t chunk = std::min(remaining, room);
    std::uint32_t next;
    std::optional<std::size_t> got;  // bytes of `ahead` read at `block`, if any
    if (most_ahead >= 2 && ahead_blocks >= 2 && remaining > room) {
      // Blocks `stride` apart: the chain's last block lies `reach` blocks on.
      const std::uint64_t chunks = (remaining + room - 1) / room;
      const std::uint64_t reach = (chunks - 1) * stride + 1;
      const std::uint64_t blocks = std::min({reach, ahead_blocks, most_ahead});
      const std::uint64_t tail = blocks == reach ? remaining - (chunks - 1) * room : room;
      const std::uint64_t length = (blocks - 1) * block_size + 4 + tail;
      const auto read = detail::retry_on_eintr([&] {
        return source.pread({ahead.data(), static_cast<std::size_t>(length)}, block);
      });
      if (read && *read >= 4 + chunk) got = *read;
    }
    if (got) {
      // The chain's blocks are taken from `ahead` while they lie further on
      // in what was read.
      const std::uint64_t base = block;  // where `ahead` starts in the file
      for (;;) {
        const std::uint64_t at = block - base;
        next = load_u32_le(ahead.data() + at);
        learn(next);
        std::memcpy(out.data() + filled, ahead.data() + at + 4, static_cast<std::size_t>(chunk));
        if (next == 0 || chunk == remaining) break;
        if (next <= block || next - base + 4 + std::min(remaining - chunk, room) > *got) {
          ahead_blocks = next == block + block_size
                             ? std::min(ahead_blocks * 2, most_ahead)         // all of it was used
                             : std::max<std::uint64_t>(1, ahead_blocks / 2);  // the chain jumps
          break;
        }
        filled += chunk;
        remaining -= chunk;
        chunk = std::min(remaining, room);
        block = next;
        if (auto ok = enter(); !ok) return ok;
      }
    } else if (filled >= 4) {
      std::uint8_t* const at = out.data() + filled - 4;
      std::uint8_t kept[4];
      std::memcpy(kept, at, 4);
      const auto ok = read_exact_at(source, {at, static_cast<std::size_t>(4 + chunk)}, block);
      next = load_u32_le(at);
      std::memcpy(at, kept, 4);
      if (!ok) return failed(ok.error());
      if (next == block + block_size) ahead_blocks = 2;  // consecutive again: read ahead
    } else if (size >= 4 + chunk) {
      // The first block, pointer and all, at the start of `out`; the data then
      // moves down over the pointer.
      const auto ok = read_exact_at(source, out.first(static_cast<std::size_t>(4 + chunk)), block);
      if (!ok) return failed(ok.error());
      next = load_u32_le(out.data());
      learn(next);
      std::memmove(out.data(), out.data() + 4, static_cast<std::size_t>(chunk));
    } else if (chunk <= kScratchRoom) {
      const auto ok =
          read_exact_at(source, {scratch.data(), static_cast<std::size_t>(4 + chunk)}, block);
      if (!ok) return failed(ok.error());
      next = load_u32_le(scratch.data());
      learn(next);
      std::memcpy(out.data() + filled, scratch.data() + 4, static_cast<std::size_t>(chunk));
    } else {
      if (auto ok = read_exact_at(source, {scratch.data(), 4}, block); !ok) {
        return failed(ok.error());
      }
      if (auto ok = read_exact_at(source, out.subspan(filled, chunk), std::uint64_t{block} + 4);
          !ok) {
        return failed(ok.error());
      }
      next = load_u32_le(scratch.data());
      learn(next);
    }
    // A last block that holds more than its room delivers the rest too: the
    // bytes of the blocks after it, which a watcher is told of as the chain's.
    if (next == 0 && chunk < remaining) {
      if (auto ok =
              read_exact_at(source, out.subspan(filled + chunk), std::uint64_t{block} + 4 + chunk);
          !ok) {
        return failed(ok.error());
      }
      if (auto ok = enter_spill(chain, block, remaining); !ok) return ok;
      chunk = remaining;
    }
    filled += chunk;
    if (filled == size) return {};
    block = next;
  }
}

// Counts a visit of `chain` to `block` and notes it where the chain asks;
// fails when the chain has visited more blocks than the file holds, or meets
// a block another owner of the block map claimed first.
std::expected<void, DatError> ChainReader::enter_block(const Chain& chain,
                                                       std::uint32_t block) const {
  if (chain.budget == 0) return std::unexpected(chain_too_long(chain, block));
  --chain.budget;
  if (chain.visited != nullptr) chain.visited->add(block);
  if (chain.trail != nullptr) chain.trail->push_back(block);
  if (chain.watcher != nullptr && !chain.watcher->enter(block)) {
    return std::unexpected(
        DatError(DatError::Corruption{"block chain meets a block another owner claims"})
            .with_context({.position = block, .file_id = chain.file_id}));
  }
  return {};
}

// The blocks a last block's `remaining` bytes run on into, past its own,
// noted where the chain asks, as `enter_block` notes a block.
std::expected<void, DatError> ChainReader::enter_spill(const Chain& chain, std::uint32_t block,
                                                       std::uint64_t remaining) const {
  if (chain.watcher == nullptr) return {};
  const std::uint64_t block_size = header_.block_size;
  const std::uint64_t end = std::uint64_t{block} + 4 + remaining;
  for (std::uint64_t at = std::uint64_t{block} + block_size; at < end && at <= UINT32_MAX;
       at += block_size) {
    if (!chain.watcher->enter(static_cast<std::uint32_t>(at))) {
      return std::unexpected(
          DatError(DatError::Corruption{"block chain meets a block another owner claims"})
              .with_context({.position = static_cast<std::uint32_t>(at), .file_id = chain.file_id}));
    }
  }
  return {};
}

// A chain whose pointers loop, or that names more blocks than the file holds.
DatError ChainReader::chain_too_long(const Chain& chain, std::uint32_t block) const {
  return DatError(DatError::Corruption{"block chain at 0x" + utils::hex8(chain.offset) +
                                       " visits more than the " + std::to_string(blocks_in_file()) +
                                       " blocks the file holds"})
      .with_context({.position = block, .file_id = chain.file_id});
}

std::expected<void, DatError> ChainReader::read_bytes(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) const {
  if (auto ok = read_exact_at(*file_, out, offset); !ok) return std::unexpected(ok.error());
  return {};
}

std::expected<std::vector<std::uint32_t>, DatError> ChainReader::chain_blocks(
    std::uint32_t offset, std::uint32_t size) const {
  std::vector<std::uint32_t> blocks;
  if (size == 0) return blocks;
  std::uint64_t budget = blocks_in_file();
  const Chain chain{.offset = offset, .budget = budget};
  if (auto ok = check_chain(chain, size); !ok) return std::unexpected(ok.error());
  const std::uint64_t room = header_.block_size - 4;
  std::uint64_t remaining = size;
  std::uint32_t block = offset;
  // The pointers through pieces of the file: a read a piece, not a block. A
  // pointer the pieces cannot give is read on its own, which says why.
  detail::FilePieces pieces([this](std::span<std::uint8_t> into, std::uint64_t at) -> std::size_t {
    const auto got = file_->pread(into, at);
    return got ? *got : 0;
  });
  for (;;) {
    if (budget-- == 0) return std::unexpected(chain_too_long(chain, block));
    blocks.push_back(block);
    std::array<std::uint8_t, 4> pointer;
    if (!pieces.copy(pointer, block)) {
      if (auto ok = read_exact_at(*file_, pointer, block); !ok) return std::unexpected(ok.error());
    }
    const std::uint32_t next = load_u32_le(pointer.data());
    if (next == 0 || remaining <= room) return blocks;
    remaining -= room;
    block = next;
  }
}

// The stored bytes of the file that `entry` describes into `out`, read from
// `source` (the archive file when null); `exact` also refuses a chain that
// visits a block twice.
std::expected<void, DatError> ChainReader::read_stored(const DatFileEntry& entry,
                                                       std::vector<std::uint8_t>& out, bool exact,
                                                       FileIo* source,
                                                       ChainWatcher* watcher) const {
  if (entry.size == 0) {
    out.clear();
    return read_stored_into(entry, out, exact, source, watcher);
  }
  // No chain can deliver more bytes than the file holds: said before a
  // buffer of a size the file made up is allocated.
  std::uint64_t budget = blocks_in_file();
  if (auto ok = check_chain({.offset = entry.offset, .file_id = entry.id, .budget = budget},
                            entry.size);
      !ok) {
    return std::unexpected(ok.error());
  }
  // Resized, not cleared first: only bytes beyond the buffer's present size
  // are zero-filled before the read overwrites them.
  out.resize(entry.size);
  return read_stored_into(entry, out, exact, source, watcher);
}

std::expected<void, DatError> ChainReader::read_stored_into(const DatFileEntry& entry,
                                                            std::span<std::uint8_t> out, bool exact,
                                                            FileIo* source,
                                                            ChainWatcher* watcher) const {
  const std::uint32_t id = entry.id;
  std::uint64_t block_budget = blocks_in_file();
  BlockLog visited;
  ReadAhead ahead{.first_span = first_span_};
  const Chain chain{.offset = entry.offset,
                    .file_id = id,
                    .budget = block_budget,
                    .visited = exact ? &visited : nullptr,
                    .ahead = &ahead,
                    .source = source,
                    .watcher = watcher};
  if (entry.size != 0) {
    if (auto ok = check_chain(chain, entry.size); !ok) return std::unexpected(ok.error());
    if (auto ok = read_chain_into(chain, out); !ok) return std::unexpected(ok.error());
  }
  if (exact) {
    if (const auto twice = visited.repeated()) return std::unexpected(visited_twice(entry, *twice));
  }
  return {};
}

DatError ChainReader::visited_twice(const DatFileEntry& entry, std::uint32_t block) const {
  return DatError(DatError::Corruption{"block chain of file " + utils::hex8(entry.id) + " at 0x" +
                                       utils::hex8(entry.offset) + " visits block 0x" +
                                       utils::hex8(block) + " twice"})
      .with_context({.position = block, .file_id = entry.id});
}

// The chain is read through a window of the file that moves on as the chain
// does: it doubles (up to `kStreamWindow`) while the chain runs on past its
// end, and falls back to one block where the chain jumps. Each block's visit
// is counted and noted exactly as `read_chain_into` does it, and a failed
// read names the position that read would name: the block, or where a last
// block's spilled bytes begin.
std::expected<void, DatError> ChainReader::stream_chain(
    const Chain& chain, std::uint64_t size,
    const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  FileIo& source = chain.source != nullptr ? *chain.source : *file_;
  const std::uint64_t block_size = header_.block_size;
  const std::uint64_t room = block_size - 4;
  const std::uint64_t one_block = std::min<std::uint64_t>(block_size, kStreamWindow);
  std::vector<std::uint8_t> window(kStreamWindow);
  std::uint64_t start = 0;
  std::size_t held = 0;  // bytes of `window` that hold the file from `start`
  std::uint64_t span = one_block;
  // `length` (at most the window) bytes at `at`, from the window, moving it
  // there when they lie outside.
  auto view = [&](std::uint64_t at,
                  std::size_t length) -> std::expected<std::span<const std::uint8_t>, IoError> {
    if (at < start || at + length > start + held) {
      // Running on from inside the window, or from its end: the chain keeps
      // to consecutive bytes.
      const bool onward = held != 0 && at >= start && at <= start + held;
      span = onward ? std::min<std::uint64_t>(span * 2, kStreamWindow) : one_block;
      const std::size_t want = static_cast<std::size_t>(std::max<std::uint64_t>(span, length));
      std::size_t got = 0;
      while (got < length) {
        const auto read = detail::retry_on_eintr([&] {
          return source.pread(std::span(window).subspan(got, want - got), at + got);
        });
        if (!read) return std::unexpected(IoError::from_os(read.error()));
        if (*read == 0) return std::unexpected(IoError::unexpected_eof());
        got += *read;
      }
      start = at;
      held = got;
    }
    return std::span<const std::uint8_t>(window).subspan(static_cast<std::size_t>(at - start),
                                                         length);
  };
  auto failed = [&](IoError error, std::uint64_t position) {
    return std::unexpected(
        DatError(error.with_context({.position = position, .file_id = chain.file_id})));
  };
  // Hands over `length` bytes from `at`; a failure is named at `position`.
  auto deliver = [&](std::uint64_t at, std::uint64_t length,
                     std::uint64_t position) -> std::expected<void, DatError> {
    while (length != 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kStreamWindow));
      const auto bytes = view(at, piece);
      if (!bytes) return failed(bytes.error(), position);
      sink(*bytes);
      at += piece;
      length -= piece;
    }
    return {};
  };
  std::uint64_t filled = 0;
  std::uint32_t block = chain.offset;
  for (;;) {
    if (auto ok = enter_block(chain, block); !ok) return ok;
    const std::uint64_t remaining = size - filled;
    const std::uint64_t chunk = std::min(remaining, room);
    // A lone first block too large for scratch room is read as its pointer,
    // then its data; any other block as one read of both.
    const bool apart = filled == 0 && size < 4 + chunk && chunk > kScratchRoom;
    const auto pointer = view(block, 4);
    if (!pointer) return failed(pointer.error(), block);
    const std::uint32_t next = load_u32_le(pointer->data());
    if (auto ok = deliver(std::uint64_t{block} + 4, chunk, apart ? block + std::uint64_t{4} : block);
        !ok) {
      return ok;
    }
    // A last block that holds more than its room delivers the rest too.
    if (next == 0 && chunk < remaining) {
      const std::uint64_t rest = std::uint64_t{block} + 4 + chunk;
      if (auto ok = deliver(rest, remaining - chunk, rest); !ok) return ok;
      return enter_spill(chain, block, remaining);
    }
    filled += chunk;
    if (filled == size) return {};
    block = next;
  }
}

std::expected<std::uint64_t, DatError> ChainReader::streamed_exact_size(
    const DatFileEntry& entry, FileIo* source, ChainWatcher* watcher) const {
  std::uint64_t block_budget = blocks_in_file();
  BlockLog visited;
  const Chain chain{.offset = entry.offset,
                    .file_id = entry.id,
                    .budget = block_budget,
                    .visited = &visited,
                    .source = source,
                    .watcher = watcher};
  if (auto ok = check_chain(chain, entry.size); !ok) return std::unexpected(ok.error());
  const bool compressed = entry.is_compressed();
  detail::LrsSizeCounter stream(entry.size);
  auto ok = stream_chain(chain, entry.size, [&](std::span<const std::uint8_t> piece) {
    if (compressed) stream.feed(piece);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (const auto twice = visited.repeated()) return std::unexpected(visited_twice(entry, *twice));
  if (!compressed) return entry.size;
  const auto declared = stream.declared();
  if (!declared) return std::unexpected(stream_too_short(entry.id, entry.size));
  if (stream.produced() != *declared) {
    return std::unexpected(stream_length_differs(entry.id, *declared, stream.produced()));
  }
  return stream.produced();
}

namespace {

DatError stream_too_short(std::uint32_t id, std::size_t stored) {
  return DatError(DatError::DecompressionFailed{id})
      .with_context({
          .file_id = id,
          .detail = "stream of " + std::to_string(stored) + " bytes, too short for its 4-byte size",
      });
}

DatError stream_length_differs(std::uint32_t id, std::uint64_t declared, std::uint64_t produced) {
  return DatError(DatError::DecompressionFailed{id})
      .with_context({
          .file_id = id,
          .detail = "declared " + std::to_string(declared) + " bytes, produced " +
                    std::to_string(produced),
      });
}

}  // namespace

std::expected<void, DatError> ChainReader::fetch(const DatFileEntry& entry,
                                                 std::vector<std::uint8_t>& out, bool exact,
                                                 FileIo* source,
                                                 ChainWatcher* watcher) const {
  if (auto stored = read_stored(entry, out, exact, source, watcher); !stored) return stored;
  if (!entry.is_compressed()) return {};
  const auto declared = utils::lrs_declared_size(out);
  if (exact && !declared) return std::unexpected(stream_too_short(entry.id, out.size()));
  detail::expand_lrs_in_place(out);
  if (exact && out.size() != *declared) {
    return std::unexpected(stream_length_differs(entry.id, *declared, out.size()));
  }
  return {};
}

std::expected<void, DatError> ChainReader::fetch(std::uint32_t id, std::vector<std::uint8_t>& out,
                                                 bool exact) const {
  const DatFileEntry* entry = directory_.find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  return fetch(*entry, out, exact);
}

std::expected<std::uint64_t, DatError> ChainReader::exact_size(const DatFileEntry& entry,
                                                               std::vector<std::uint8_t>& scratch,
                                                               FileIo* source,
                                                               ChainWatcher* watcher) const {
  if (auto stored = read_stored(entry, scratch, /*exact=*/true, source, watcher); !stored) {
    return std::unexpected(stored.error());
  }
  if (!entry.is_compressed()) return scratch.size();
  const auto declared = utils::lrs_declared_size(scratch);
  if (!declared) return std::unexpected(stream_too_short(entry.id, scratch.size()));
  const std::uint64_t produced = utils::lrs_expanded_size(scratch);
  if (produced != *declared) {
    return std::unexpected(stream_length_differs(entry.id, *declared, produced));
  }
  return produced;
}

// What callers see: each member the reader's.

const DatHeader& DatDatabase::header() const { return reader_->header_; }
const Directory& DatDatabase::directory() const { return reader_->directory_; }
std::uint64_t DatDatabase::file_length() const { return reader_->file_length_; }
const std::vector<std::uint32_t>& DatDatabase::directory_nodes() const { return reader_->nodes_; }
bool DatDatabase::directory_tidy() const { return reader_->directory_tidy_; }
const std::vector<DatDatabase::LostNode>& DatDatabase::lost_nodes() const {
  return reader_->lost_nodes_;
}

std::span<const std::uint32_t> DatDatabase::node_blocks(std::size_t k) const {
  return reader_->node_blocks(k);
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::read_file_data(
    std::uint32_t offset, std::uint32_t size) const {
  return reader_->read_file_data(offset, size);
}

std::expected<void, DatError> DatDatabase::read_bytes(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) const {
  return reader_->read_bytes(offset, out);
}

std::expected<std::vector<std::uint32_t>, DatError> DatDatabase::chain_blocks(
    std::uint32_t offset, std::uint32_t size) const {
  return reader_->chain_blocks(offset, size);
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file(std::uint32_t id) const {
  std::vector<std::uint8_t> out;
  if (auto ok = reader_->fetch(id, out, /*exact=*/false); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file_exact(
    std::uint32_t id) const {
  std::vector<std::uint8_t> out;
  if (auto ok = get_file_exact(id, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<std::uint64_t, DatError> DatDatabase::exact_size(
    std::uint32_t id, std::vector<std::uint8_t>& scratch) const {
  return reader_->exact_size(id, scratch);
}

std::expected<void, DatError> DatDatabase::get_file(std::uint32_t id,
                                                    std::vector<std::uint8_t>& out) const {
  return reader_->fetch(id, out, /*exact=*/false);
}

std::expected<void, DatError> DatDatabase::get_file_exact(std::uint32_t id,
                                                          std::vector<std::uint8_t>& out) const {
  const DatFileEntry* entry = reader_->directory_.find(id);
  if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
  return reader_->get_file_exact(*entry, out);
}

std::expected<void, DatError> DatDatabase::get_file(const DatFileEntry& entry,
                                                    std::vector<std::uint8_t>& out) const {
  return reader_->fetch(entry, out, /*exact=*/false);
}

std::expected<void, DatError> DatDatabase::get_file_exact(const DatFileEntry& entry,
                                                          std::vector<std::uint8_t>& out) const {
  return reader_->get_file_exact(entry, out);
}

std::expected<void, DatError> DatDatabase::get_stored_exact(const DatFileEntry& entry,
                                                            std::span<std::uint8_t> out) const {
  return reader_->get_stored_exact(entry, out);
}

}  // namespace brackwater_dat
