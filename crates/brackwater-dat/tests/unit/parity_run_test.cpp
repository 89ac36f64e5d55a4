/*
 * Small archives are built on disk and handed to the parity run, and the outcome is checked for
 * the summary, failure or skip it should hold. A plan describes what one archive contains;
 * write_archive turns it into a file and returns the path that the run takes. The outcome is a
 * variant, so the tests ask for the wanted alternative by pointer and stop on null before reading
 * it. Failures are checked by exact message and, where two numbers were compared, by that pair.
 */
#include "brackwater_dat/parity_run.hpp"
#include "helpers.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"

using brackwater_dat::DatFileEntry;
using testkit::Bytes;
using testkit::DidMapperRecord;
namespace parity = brackwater_dat::parity;

namespace {

// Lies far beyond the end of the small archives written here, so a block chain that starts at this
// offset cannot be read.
constexpr std::uint32_t kNowhere = 0x7FFFFF00;

// With both counts zero the record is 12 bytes: a 4-byte id, then a lead byte and a zero count for
// each of four tables. A client id pair adds 8 bytes, so three of them make 36.
Bytes record_bytes(std::uint32_t id, std::size_t ids = 0, std::size_t names = 0) {
  DidMapperRecord r;
  r.id = id;
  for (std::uint32_t k = 0; k < ids; ++k) r.client_ids.push_back({k, k});
  for (std::uint32_t k = 0; k < names; ++k) {
    r.server_names.push_back({k, testkit::bytes_of("n" + std::to_string(k))});
  }
  return testkit::encode_did_mapper(r);
}

struct File {
  std::uint32_t id;
  Bytes bytes;
  // The one file that sets this to 1 has its bytes compressed by the test beforehand.
  std::uint32_t flags = 0;
};

struct ArchivePlan {
  std::uint32_t magic = 0x5442;
  std::uint32_t block_size = 1024;
  std::uint32_t dataset = 1;
  std::vector<File> files;
  // Entries that go into the tree with no file data written for them, which lets a case point an
  // id at an offset of its choice.
  std::vector<DatFileEntry> raw_entries;
};

// The files must be added before the tree, because add_file returns the entries the tree is built
// from, and the root offset must be set before the header is written out. The name is fixed, so
// successive cases in one directory reuse the same path, and the expected messages can name
// portal.dat.
std::filesystem::path write_archive(const test::TempDir& dir, const ArchivePlan& plan) {
  testkit::ArchiveWriter writer(plan.block_size);
  writer.header.magic = plan.magic;
  writer.header.dataset = plan.dataset;
  std::vector<DatFileEntry> entries = plan.raw_entries;
  for (const File& f : plan.files) entries.push_back(writer.add_file(f.id, f.bytes, f.flags));
  writer.header.root_offset = writer.add_tree(entries);
  const auto path = dir / "portal.dat";
  writer.write_to(path);
  return path;
}

}  // namespace

TEST_CASE("sound archives give the summary line") {
  DidMapperRecord repeated;
  repeated.id = 0x25000002;
  // Key 1 appears twice, so these three pairs add 2 to the client_id total: 40 from the other
  // record plus 2 gives the 42 expected below.
  repeated.client_ids = {{1, 1}, {1, 2}, {3, 3}};
  repeated.client_names = {{1, testkit::bytes_of("a")}};
  repeated.server_ids = {{9, 9}};
  struct Case {
    const char* name;
    ArchivePlan plan;
    std::string line;
  };
  // The two-byte file at 0x2500FFFF could not even hold a record's id, so a count of 1 without a
  // failure shows that it was not parsed as a DID mapper.
  const std::vector<Case> cases = {
      {"repeated keys count once; other types are left alone",
       {.files = {{0x25000009, record_bytes(0x25000009, 40, 7)},
                  {0x25000002, testkit::compress_lrs(testkit::encode_did_mapper(repeated)), 1},
                  {0x06000001, test::random_bytes(3000, 1)},
                  {0x0E000001, Bytes(12, 0)}}},
       "Parsed 2 DidMapper records. Totals: client_id=42, client_name=1, server_id=1, "
       "server_name=7"},
      {"a wrong magic makes the kind Unrecognised, and the run goes on",
       {.magic = 0,
        .files = {{0x25000001, record_bytes(0x25000001, 2)}, {0x2500FFFF, Bytes{1, 2}}}},
       "Parsed 1 DidMapper records. Totals: client_id=2, client_name=0, server_id=0, "
       "server_name=0"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    INFO(c.name);
    const auto outcome = parity::run(write_archive(dir, c.plan));
    const auto* summary = std::get_if<parity::Summary>(&outcome);
    REQUIRE(summary != nullptr);
    CHECK(summary->line() == c.line);
  }
}

TEST_CASE("the parity run's failures and their messages") {
  test::TempDir dir;
  using Compared = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* name;
    ArchivePlan plan;
    std::string message;
    Compared compared;
  };
  // Carries two faults when stored under another id: four bytes too many and a self-id of
  // 0x25000001. The last case stores it as 0x25000010 and expects the mismatch, so the id has to
  // be compared before the length.
  Bytes padded = record_bytes(0x25000001);
  padded.resize(16, 0);
  Bytes short_record = record_bytes(0x25000004, 3);
  short_record.pop_back();
  const std::vector<Case> cases = {
      {"no DID mapper ids",
       {.files = {{0x06000001, Bytes(20, 1)}}},
       "expected at least one DidMapper record in portal.dat",
       std::nullopt},
      {"block_size 256, dataset 2: ids typed by their low word",
       {.block_size = 256, .dataset = 2, .files = {{0x25000001, record_bytes(0x25000001)}}},
       "expected at least one DidMapper record in portal.dat",
       std::nullopt},
      {"bytes left over",
       {.files = {{0x25000001, padded}}},
       "DidMapper 0x25000001 parser stopped at 12 of 16",
       Compared({12, 16})},
      {"self-id mismatch",
       {.files = {{0x25000003, record_bytes(0x25000099)}}},
       "DidMapper 0x25000003 self-id mismatch",
       Compared({0x25000099, 0x25000003})},
      {"a record that ends early",
       {.files = {{0x25000004, short_record}}},
       "parse DidMapper 0x25000004 (35 bytes): failed to fill whole buffer",
       std::nullopt},
      {"a chain past the end of the file",
       {.raw_entries = {test::entry(0x25000005, kNowhere, 40)}},
       "read DidMapper 0x25000005: IO error: failed to fill whole buffer",
       std::nullopt},
      {"two bad records: the smaller id is reported",
       {.files = {{0x25000020, record_bytes(0x25000021)}, {0x25000010, padded}}},
       "DidMapper 0x25000010 self-id mismatch",
       Compared({0x25000001, 0x25000010})},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto outcome = parity::run(write_archive(dir, c.plan));
    const auto* failure = std::get_if<parity::Failure>(&outcome);
    REQUIRE(failure != nullptr);
    CHECK(failure->message == c.message);
    // The value found comes first and the value wanted second: 12 bytes parsed of 16, or the
    // record's own id and then the directory's.
    CHECK(failure->compared == c.compared);
  }
}

TEST_CASE("no archive is a skip; an unopenable one fails with the error's debug form") {
  CHECK(std::holds_alternative<parity::Skipped>(parity::run(std::nullopt)));
  const auto outcome = parity::run(std::filesystem::path("missing/portal.dat"));
  const auto* failure = std::get_if<parity::Failure>(&outcome);
  REQUIRE(failure != nullptr);
  CHECK(failure->message ==
        "open portal.dat: PathError { path: \"missing/portal.dat\", source: IoError { kind: "
        "NotFound, code: 2, message: \"No such file or directory\" } }");
}
