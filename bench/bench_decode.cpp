// LRS decompression beside zlib and LZ4 on the same data, and DID mapper
// decoding beside filling the same maps from decoded arrays.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "brackwater_dat/file_type/did_mapper.hpp"
#include "brackwater_dat/utils.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

namespace {

using testkit::Bytes;

// Each generator must return exactly this many bytes, since the ratios and throughputs below are
// computed from this constant and not from the input's real length.
constexpr std::size_t kInputSize = 1 << 20;

// The fixed seed gives the same text on every run, and mt19937's sequence is set by the standard,
// so results can be compared between machines.
Bytes text_like() {
  static const char* const kWords[] = {"the",   "portal", "of",      "a",  "sword", "drake", "and",
                                       "spell", "to",     "lantern", "is", "golem", "shield"};
  std::mt19937 random(1);
  std::string text;
  while (text.size() < kInputSize) {
    // The modulus must equal the number of words in the table; a larger one would index past its
    // end.
    text += kWords[random() % 13];
    text += random() % 12 == 0 ? ".\n" : " ";
  }
  // The loop stops only after passing the target, so the last word or separator may be cut short
  // here.
  text.resize(kInputSize);
  return Bytes(text.begin(), text.end());
}

// Records of small integers, ids and floats: some structure, much noise.
Bytes binary_like() {
  std::mt19937 random(2);
  Bytes out;
  while (out.size() < kInputSize) {
    // Only the low 12 bits vary, so the two high bytes of this field are the same in every record
    // and give a compressor something to match.
    testkit::append_u32_le(out, 0x06000000u + random() % 4096);
    testkit::append_u32_le(out, random() % 16);
    const float f = static_cast<float>(random() % 1000) / 7.0f;
    std::uint32_t bits;
    // Copies the float's bit pattern into an integer; reading it through a cast pointer would
    // break the aliasing rules.
    std::memcpy(&bits, &f, 4);
    testkit::append_u32_le(out, bits);
    testkit::append_u32_le(out, static_cast<std::uint32_t>(random()));
  }
  // A record is four 4-byte fields, 16 bytes, and 1 MiB / 16 = 65,536 records fit exactly, so this
  // cuts nothing unless the record or the size changes.
  out.resize(kInputSize);
  return out;
}

Bytes repetitive() {
  std::mt19937 random(3);
  Bytes out;
  const std::string pattern = "AAAAAAAABBBBCCCCCCCCCCCCDDDD";
  while (out.size() < kInputSize) {
    out.insert(out.end(), pattern.begin(), pattern.end());
    // About one copy in 64 is followed by a random byte, which shifts the copies after it and
    // interrupts what would otherwise be a single match over the whole input.
    if (random() % 64 == 0) out.push_back(static_cast<std::uint8_t>(random()));
  }
  out.resize(kInputSize);
  return out;
}

// All three inputs are built on the first call and live until exit, so the returned reference
// stays valid. Callers must ask for their input before the timed loop, or the building would be
// timed. The index is unchecked and must be 0 to 2, in the same order as the names in set_label.
const Bytes& input(int kind) {
  static const Bytes inputs[] = {text_like(), binary_like(), repetitive()};
  return inputs[kind];
}

// Call this after the timed loop, because it uses the iteration count. Bytes are counted at their
// decompressed size, which lets codecs with different ratios be compared by speed.
void set_label(benchmark::State& state) {
  static const char* const kNames[] = {"text", "binary", "repetitive"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

void Lrs(benchmark::State& state) {
  const Bytes packed = testkit::compress_lrs(input(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Each call returns a new buffer, so its allocation is timed here; the zlib and LZ4 loops
    // write into a buffer made beforehand.
    auto out = brackwater_dat::utils::decompress_lrs(packed);
    benchmark::DoNotOptimize(out);
  }
  // Packed size over original size, so smaller is better: 0.25 means the data shrank to a quarter.
  state.counters["ratio"] = static_cast<double>(packed.size()) / kInputSize;
  set_label(state);
}

void Zlib(benchmark::State& state) {
  const Bytes& original = input(static_cast<int>(state.range(0)));
  // compressBound gives the worst-case packed size, so compress2 cannot run out of room. The
  // length variable goes in as the capacity and comes back as the size used; the buffer is not
  // shrunk, so later code must use packed_size and not packed.size().
  Bytes packed(compressBound(original.size()));
  uLongf packed_size = packed.size();
  compress2(packed.data(), &packed_size, original.data(), original.size(), 6);
  Bytes out(original.size());
  for (auto _ : state) {
    // uncompress overwrites this with the number of bytes it wrote, so it is set back to the full
    // capacity before each call.
    uLongf out_size = out.size();
    if (uncompress(out.data(), &out_size, packed.data(), packed_size) != Z_OK) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(packed_size) / kInputSize;
  set_label(state);
}

void Lz4(benchmark::State& state) {
  const Bytes& original = input(static_cast<int>(state.range(0)));
  // LZ4 takes its sizes as int, which 1 MiB fits easily. With a destination of LZ4_compressBound
  // bytes the compression cannot fail for lack of space.
  std::vector<char> packed(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(original.size()))));
  const int packed_size =
      LZ4_compress_default(reinterpret_cast<const char*>(original.data()), packed.data(),
                           static_cast<int>(original.size()), static_cast<int>(packed.size()));
  std::vector<char> out(original.size());
  for (auto _ : state) {
    // Returns the number of bytes written, or a negative value for malformed input, so only
    // negatives abort.
    if (LZ4_decompress_safe(packed.data(), out.data(), packed_size, static_cast<int>(out.size())) <
        0) {
      std::abort();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(packed_size) / kInputSize;
  set_label(state);
}

constexpr std::uint32_t kQuarter = 25'000;  // 100k entries: half ids, half names

// Builds four lists of 25,000 pairs from one seeded generator, so the decoder and the floor work
// on identical data. Keys are random and not checked for repeats, so a list could hold the same
// key twice, and a map filled from it would then have fewer entries than the list.
testkit::DidMapperRecord big_record() {
  testkit::DidMapperRecord r;
  r.id = 0x25000001;
  std::mt19937 random(4);
  for (std::uint32_t k = 0; k < kQuarter; ++k) {
    r.client_ids.push_back({static_cast<std::uint32_t>(random()), k});
    r.server_ids.push_back({static_cast<std::uint32_t>(random()), k});
    // Names run from 12 characters (k = 0) to 16 (k = 10,000 and up). libstdc++ keeps up to 15
    // characters inside the string object, so there the longer names also cost a heap allocation
    // each.
    r.client_names.push_back({static_cast<std::uint32_t>(random()),
                              testkit::bytes_of("ClientName_" + std::to_string(k))});
    r.server_names.push_back({static_cast<std::uint32_t>(random()),
                              testkit::bytes_of("ServerName_" + std::to_string(k))});
  }
  return r;
}

void DidMapperDecode(benchmark::State& state) {
  const Bytes bytes = testkit::encode_did_mapper(big_record());
  for (auto _ : state) {
    // A new cursor in each iteration starts again at the first byte of the record.
    brackwater_dat::ByteCursor cursor(bytes);
    auto record = brackwater_dat::DidMapper::read_le(cursor);
    benchmark::DoNotOptimize(record);
  }
  // Items are map entries: 4 x 25,000 = 100,000 for each iteration, the same count as in the
  // floor.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kQuarter));
}

// The same four maps, reserved and filled from arrays decoded beforehand.
void DidMapperFloor(benchmark::State& state) {
  const auto r = big_record();
  // The names become strings before the timing starts, so the loop pays for copying strings into
  // the maps but not for turning bytes into text.
  std::vector<std::pair<std::uint32_t, std::string>> client_names, server_names;
  for (const auto& [k, v] : r.client_names)
    client_names.push_back({k, std::string(v.begin(), v.end())});
  for (const auto& [k, v] : r.server_names)
    server_names.push_back({k, std::string(v.begin(), v.end())});
  for (auto _ : state) {
    // The record is built and destroyed in each iteration, so the maps' allocation and release are
    // timed as they are in the decode benchmark.
    brackwater_dat::DidMapper record;
    // The list's length is an upper bound on the number of distinct keys, so the map never
    // rehashes while it is filled.
    record.client_id_map.reserve(r.client_ids.size());
    for (const auto& [k, v] : r.client_ids) record.client_id_map.insert_or_assign(k, v);
    record.client_name_map.reserve(client_names.size());
    for (const auto& [k, v] : client_names) record.client_name_map.insert_or_assign(k, v);
    record.server_id_map.reserve(r.server_ids.size());
    for (const auto& [k, v] : r.server_ids) record.server_id_map.insert_or_assign(k, v);
    record.server_name_map.reserve(server_names.size());
    for (const auto& [k, v] : server_names) record.server_name_map.insert_or_assign(k, v);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kQuarter));
}

}  // namespace

// DenseRange includes both ends, so the runs are 0, 1 and 2, the indexes used by input and
// set_label. A new kind of input needs both tables and these ranges changed together.
BENCHMARK(Lrs)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Zlib)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lz4)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(DidMapperDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(DidMapperFloor)->Unit(benchmark::kMillisecond);
