#pragma once
// Shared fixtures of the unit tests.

#ifdef _WIN32
#include <windows.h>
#endif

#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/archive_writer.hpp"
#include "testkit/memory_file.hpp"
#include "testkit/temp_dir.hpp"

namespace Catch {
template <>
struct StringMaker<brackwater_dat::DatError> {
  static std::string convert(const brackwater_dat::DatError& e) { return e.debug(); }
};
template <>
struct StringMaker<brackwater_dat::ReaderError> {
  static std::string convert(const brackwater_dat::ReaderError& e) { return e.display(); }
};
template <>
struct StringMaker<brackwater_dat::DatFileType> {
  static std::string convert(brackwater_dat::DatFileType t) { return std::string(t.name()); }
};
}  // namespace Catch

namespace test {

using testkit::TempDir;

inline void write_file(const std::filesystem::path& path, const testkit::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

/// Opens an archive image held in memory.
inline std::expected<brackwater_dat::DatDatabase, brackwater_dat::DatError> open_image(
    testkit::Bytes image, testkit::Faults faults = {}) {
  return brackwater_dat::DatDatabase::open(testkit::memory_file(std::move(image), faults));
}

/// Number of file descriptors (on Windows, handles) this process has open.
inline std::size_t open_descriptor_count() {
#ifdef _WIN32
  DWORD handles = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
  return handles;
#else
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
#endif
}

/// A file entry with just an id (and an offset/size where given).
inline brackwater_dat::DatFileEntry entry(std::uint32_t id, std::uint32_t offset = 0,
                                          std::uint32_t size = 0, std::uint32_t flags = 0) {
  brackwater_dat::DatFileEntry e;
  e.bit_flags = flags;
  e.id = id;
  e.offset = offset;
  e.size = size;
  return e;
}

/// An LRS stream: the declared size, then the payload written in hex.
inline testkit::Bytes lrs_stream(std::uint32_t declared, std::string_view payload_hex) {
  testkit::Bytes out;
  testkit::append_u32_le(out, declared);
  const testkit::Bytes payload = testkit::from_hex(payload_hex);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

/// A deterministic buffer of pseudo-random bytes.
inline testkit::Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  testkit::Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

}  // namespace test
