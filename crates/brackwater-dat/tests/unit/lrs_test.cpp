/*
 * Holds the LRS decoder to fixed examples, to a plain byte-at-a-time reference decoder and to the
 * testkit encoder. The table of examples checks both decoders, which lets the reference act as the
 * judge on random streams later. The last case covers the counter that sizes a stream fed in
 * pieces: the size of the whole stream is first checked against real decoding, then the pieces are
 * checked against that size. Random inputs come from generators with fixed seeds, so a failing
 * round comes back on the next run.
 */
#include "../../src/lrs.hpp"
#include "helpers.hpp"
#include "testkit/lrs_encoder.hpp"
#include "testkit/lrs_reference.hpp"

using brackwater_dat::utils::decompress_lrs;
using testkit::Bytes;
using testkit::from_hex;
using testkit::reference_decompress_lrs;

namespace {

// 300 distinct-enough literals (0..255, then 0..43), then a back-reference of
// offset 0x12C (b0 2C, b1 13) and length 5, which copies the first five.
Bytes far_reference() {
  Bytes out;
  testkit::append_u32_le(out, 305);
  for (int item = 0; item < 300; ++item) {
    // A flag byte precedes each eight items, its highest bit standing for the first. The group
    // that starts at item 296 has four literals and then the back-reference, so its fifth bit,
    // 0x08, is set.
    if (item % 8 == 0) out.push_back(item == 296 ? 0x08 : 0x00);
    out.push_back(static_cast<std::uint8_t>(item));
  }
  out.insert(out.end(), {0x2C, 0x13});
  return out;
}

Bytes far_expected() {
  Bytes out;
  for (int item = 0; item < 300; ++item) out.push_back(static_cast<std::uint8_t>(item));
  out.insert(out.end(), {0, 1, 2, 3, 4});
  return out;
}

// A random stream of under `longest` bytes: every other round with a
// plausible declared size (under `most_declared`) so decoding goes deep, every
// third with back-references common and short offsets likely, so copies overlap.
Bytes random_stream(std::mt19937_64& random, int round, std::size_t longest,
                    std::uint32_t most_declared) {
  // Both limits must be above zero, as they are used as divisors. Lengths below 4 do occur and
  // give streams too short to hold a declared size.
  const std::size_t length = random() % longest;
  Bytes input = test::random_bytes(length, random());
  if (length >= 4 && round % 2 == 0) {
    testkit::put_u32_le(input, 0, static_cast<std::uint32_t>(random() % most_declared));
  }
  // Starting at 4 leaves the declared size alone. Where a cleared byte is the second of a
  // back-reference, its offset falls below 256 and its length stays: 0x5A becomes 0x0A, still
  // length 12.
  for (std::size_t k = 4; k < input.size(); k += 3) {
    if (round % 3 == 0) input[k] = static_cast<std::uint8_t>(input[k] & 0x0F);
  }
  return input;
}

}  // namespace

TEST_CASE("LRS streams decode as the format says") {
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  // A set flag bit means a two-byte back-reference: the offset is the first byte plus the second's
  // high nibble as bits 8 to 11, and the length is the low nibble plus 2. The start is held at
  // position 0 for each byte copied, not once per copy. With "ab" out, offset 3 and length 4, the
  // copy reads positions 0, 0, 1 and 2 and gives "aaba", hence "abaaba".
  const std::vector<Case> cases = {
      {"empty input", {}, {}},
      {"one byte", {0x01}, {0x01}},
      {"three bytes come back unchanged", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
      {"declared size 0 ignores the payload", test::lrs_stream(0, "00 61 62"), {}},
      {"declared size 5 without payload", test::lrs_stream(5, ""), {}},
      {"three literals", test::lrs_stream(3, "00 61 62 63"), testkit::bytes_of("abc")},
      {"stops at the declared size", test::lrs_stream(5, "00 61 62 63 64 65 66"),
       testkit::bytes_of("abcde")},
      {"copy over its own output", test::lrs_stream(6, "20 61 62 02 02"),
       testkit::bytes_of("ababab")},
      {"offset 1 repeats the last byte", test::lrs_stream(4, "40 61 01 01"),
       testkit::bytes_of("aaaa")},
      {"a zero offset ends decoding", test::lrs_stream(10, "40 61 00 00"), testkit::bytes_of("a")},
      {"the payload ends after one item", test::lrs_stream(10, "00 61"), testkit::bytes_of("a")},
      {"an offset past the first byte reads from position 0",
       test::lrs_stream(10, "20 61 62 03 02"), testkit::bytes_of("abaaba")},
      {"a back-reference into empty output", test::lrs_stream(10, "80 01 00"), {}},
      {"a literal announced by the last payload byte",
       test::lrs_stream(10, "00 61 62 63 64 65 66 67 68 00"), testkit::bytes_of("abcdefgh")},
      {"a back-reference with one byte left", test::lrs_stream(10, "40 61 05"),
       testkit::bytes_of("a")},
      {"offset 0x534 length 12 reaches back past the start", test::lrs_stream(13, "40 61 34 5A"),
       Bytes(13, 'a')},
      {"a copy cut short by the declared size", test::lrs_stream(3, "40 61 01 0F"),
       testkit::bytes_of("aaa")},
      {"offset 10 overlaps its own copy of 17",
       test::lrs_stream(27, "00 61 62 63 64 65 66 67 68 20 69 6A 0A 0F"),
       testkit::bytes_of("abcdefghij"
                         "abcdefghij"
                         "abcdefg")},
      {"offset 0x12C takes its high bits from the high nibble", far_reference(), far_expected()},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    CHECK(decompress_lrs(c.input) == c.expected);
    CHECK(reference_decompress_lrs(c.input) == c.expected);
  }
}

TEST_CASE("a huge declared size reserves only what the payload can produce") {
  // 4 GiB - 1 declared, 4 payload bytes: at most 34 bytes can come out.
  const Bytes out = decompress_lrs(test::lrs_stream(0xFFFFFFFF, "40 61 01 0F"));
  // One literal, then a back-reference of offset 1 and length 15 + 2 = 17, makes 18 bytes, after
  // which the payload is used up.
  CHECK(out == Bytes(18, 'a'));
  // The 16 leaves the decoder a little slack in its buffer. A reservation taken from the declared
  // size would be near 4 GiB.
  CHECK(out.capacity() <= 34 + 16);
}

TEST_CASE("the decoder matches the byte-at-a-time decoder on random streams") {
  std::mt19937_64 random(42);
  for (int round = 0; round < 3000; ++round) {
    const Bytes input = random_stream(random, round, 200, 2000);
    INFO("round " << round);
    // REQUIRE stops at the first mismatch, so the round reported is the first that differs.
    REQUIRE(decompress_lrs(input) == reference_decompress_lrs(input));
  }
}

TEST_CASE("the testkit encoder's streams expand back to their input") {
  std::vector<Bytes> inputs = {
      {},
      testkit::bytes_of("a"),
      testkit::bytes_of("abababababababababababababababab"),
      Bytes(10000, 0x00),
      test::random_bytes(5000, 7),
  };
  std::string text;
  // The lines repeat every 37, which is 10 * 21 + 27 * 22 = 804 bytes, well within the 4095 that a
  // 12-bit offset can reach.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the sample\n";
  inputs.push_back(testkit::bytes_of(text));
  for (const Bytes& input : inputs) {
    INFO(input.size());
    const Bytes packed = testkit::compress_lrs(input);
    CHECK(decompress_lrs(packed) == input);
    CHECK(reference_decompress_lrs(packed) == input);
  }
}

TEST_CASE("a stream fed in pieces of any size is sized as the whole stream is") {
  std::mt19937_64 random(7);
  std::vector<Bytes> streams = {far_reference(), {}, {1, 2}, testkit::compress_lrs(Bytes(5000, 9))};
  for (int round = 0; round < 2000; ++round) {
    streams.push_back(random_stream(random, round, 300, 3000));
  }
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const Bytes& stream = streams[s];
    INFO("stream " << s << " of " << stream.size() << " bytes");
    const std::uint64_t whole = brackwater_dat::utils::lrs_expanded_size(stream);
    // Ties the size to real output first, so the piecewise checks below do not merely compare two
    // counters.
    REQUIRE(whole == decompress_lrs(stream).size());
    // Pieces of one byte, of three, and of random sizes.
    for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
      // The counter is told the length of the whole stream before the first piece. For the empty
      // stream nothing is fed at all, and it must still report 0.
      brackwater_dat::detail::LrsSizeCounter counter(stream.size());
      for (std::size_t at = 0; at < stream.size();) {
        // A limit of 0 stands for random pieces of 1 to 40 bytes. The last piece is cut to what
        // remains.
        const std::size_t piece =
            std::min(stream.size() - at, most != 0 ? most : 1 + random() % 40);
        counter.feed(std::span(stream).subspan(at, piece));
        at += piece;
      }
      CHECK(counter.produced() == whole);
      // With pieces of one or three bytes the four-byte declared size is split between pieces, so
      // the counter has to put it together across calls.
      CHECK(counter.declared() == brackwater_dat::utils::lrs_declared_size(stream));
    }
  }
}
