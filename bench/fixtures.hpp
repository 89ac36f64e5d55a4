#pragma once
// Archives and inputs the benchmarks share, written by testkit into a
// temporary folder when the benchmark binary starts.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "brackwater_dat/database.hpp"
#include "testkit/bytes.hpp"

namespace bench {

/// A folder under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

/// Where an archive's blocks lie. `Contiguous`: each chain's blocks one after
/// another, chains in the order they were written. `Scattered`: every block at
/// a random place, as in an archive rewritten by many patches. `Realistic`
/// (directory archives only): each block followed by a block of file bytes,
/// so that a node's two blocks lie apart, and about one id in 2,000 repeated
/// or misplaced, as the game's own archives have them. `Random`: every block
/// of every chain, the nodes' too, at a random slot of the whole file, as in
/// an archive patched for years. A benchmark's last argument selects it (0 to
/// 3).
enum class Layout { Contiguous = 0, Scattered = 1, Realistic = 2, Random = 3 };

/// An archive whose directory holds `entries` entries in a realistic tree
/// (block_size 1024, nodes mostly full). Written once per size and layout.
const std::filesystem::path& directory_archive(std::size_t entries, Layout layout);

/// An archive holding one stored file of `size` bytes under id 0x06000001.
const std::filesystem::path& fetch_archive(std::size_t size, Layout layout);

/// An archive of `entries` files of 64 bytes to 2 KiB, a third of them stored
/// LRS-compressed (block_size 1024). Written once per size and layout.
const std::filesystem::path& scan_archive(std::size_t entries, Layout layout);

/// One positional read: where and how many bytes.
struct Read {
  std::uint64_t offset;
  std::size_t length;
};

/// One `pread` a block for the chain at `offset` that holds `size` bytes: the
/// block's pointer and the data it contributes. This is what a reader without
/// read-ahead must do, and the floor every read path is set beside.
void append_block_reads(const brackwater_dat::DatDatabase& database, std::uint32_t offset,
                        std::uint32_t size, std::vector<Read>& reads);

/// `append_block_reads` for every directory node: the floor of opening.
std::vector<Read> block_reads_of_open(const std::filesystem::path& path);

/// Bytes of heap memory in use right now.
std::size_t heap_in_use();

/// Registers `CheckArchiveAt/0..2` (the pass alone, the check, the block map
/// alone) on the archive that BRACKWATER_CHECK_ARCHIVE names, when it names
/// one: a large archive made elsewhere, such as the million entries of
/// bench/serve_page.py's `serve-1000000.dat`.
void register_check_archive_at();

}  // namespace bench
