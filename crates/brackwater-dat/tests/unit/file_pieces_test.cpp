#include <catch2/catch.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "../../src/file_pieces.hpp"
#include "helpers.hpp"

using brackwater_dat::detail::FilePieces;

namespace {

constexpr std::size_t kPiece = FilePieces::kPiece;

// A file in memory whose reads are counted, and fail where they would touch
// `bad` (a byte that does not read).
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> bad;
  std::size_t reads = 0;

  FilePieces pieces() {
    return FilePieces([this](std::span<std::uint8_t> into, std::uint64_t offset) -> std::size_t {
      ++reads;
      if (offset >= bytes.size()) return 0;
      const std::size_t got = std::min<std::size_t>(into.size(), bytes.size() - offset);
      if (bad && *bad >= offset && *bad < offset + got) return 0;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), got, into.begin());
      return got;
    });
  }
};

}  // namespace

TEST_CASE("file pieces give the file's bytes wherever a read lies, and refuse what it lacks") {
  MemoryFile file{test::random_bytes(3 * kPiece + 100, 7)};
  FilePieces pieces = file.pieces();
  const struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
    bool whole;
  } cases[] = {
      {"inside the first piece", 10, 1000, true},
      {"ending on a piece's end", kPiece - 4, 4, true},
      {"across a piece's end", kPiece - 2, 4, true},
      {"across three pieces", kPiece - 1, kPiece + 2, true},
      {"the file's last byte", 3 * kPiece + 99, 1, true},
      {"past the file's end", 3 * kPiece + 98, 4, false},
      {"after the file", 5 * kPiece, 4, false},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    std::vector<std::uint8_t> out(c.size);
    REQUIRE(pieces.copy(out, c.offset) == c.whole);
    if (c.whole) {
      CHECK(std::equal(out.begin(), out.end(),
                       file.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    }
  }
}

TEST_CASE("file pieces read each piece once while it is held, and again after a failure") {
  MemoryFile file{test::random_bytes((FilePieces::kPieces + 1) * kPiece, 3)};
  FilePieces pieces = file.pieces();
  std::uint8_t four[4];
  // Forward through the file: a read a piece, and only the first few held.
  for (std::size_t p = 0; p < FilePieces::kPieces; ++p) REQUIRE(pieces.copy(four, p * kPiece + 8));
  CHECK(file.reads == FilePieces::kPieces);
  CHECK(pieces.held() == FilePieces::kFirstPieces);
  // Back over the same pieces: those given up are read again, and held from
  // then on, so a third round reads nothing.
  for (std::size_t p = 0; p < FilePieces::kPieces; ++p) REQUIRE(pieces.copy(four, p * kPiece + 8));
  CHECK(pieces.held() == FilePieces::kPieces);
  const std::size_t learnt = file.reads;
  for (std::size_t p = 0; p < FilePieces::kPieces; ++p) REQUIRE(pieces.copy(four, p * kPiece + 8));
  CHECK(file.reads == learnt);
  // One more piece gives up the least recently used one, the first.
  REQUIRE(pieces.copy(four, FilePieces::kPieces * kPiece));
  REQUIRE(pieces.copy(four, kPiece));
  CHECK(file.reads == learnt + 1);
  REQUIRE(pieces.copy(four, 0));
  CHECK(file.reads == learnt + 2);
  CHECK(std::equal(four, four + 4, file.bytes.begin()));

  // A piece that does not read is not held: asked for again, it is read again.
  MemoryFile failing{test::random_bytes(2 * kPiece, 5), kPiece + 100};
  FilePieces other = failing.pieces();
  CHECK_FALSE(other.copy(four, kPiece));
  failing.bad.reset();
  REQUIRE(other.copy(four, kPiece));
  CHECK(std::equal(four, four + 4, failing.bytes.begin() + static_cast<std::ptrdiff_t>(kPiece)));
}
