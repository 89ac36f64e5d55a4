// The brackwater-dat tool, run as a process on testkit archives.

#define CATCH_CONFIG_MAIN
#include <sys/wait.h>

#include <catch2/catch.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "brackwater_dat/brackwater_dat.hpp"
#include "testkit/archive_writer.hpp"
#include "testkit/did_mapper_writer.hpp"
#include "testkit/lrs_encoder.hpp"
#include "testkit/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::Bytes;

namespace {

using testkit::TempDir;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string quote(const std::string& word) {
  return "'" + word + "'";
}

// Runs the tool with `arguments` (each quoted), stdin from /dev/null.
Result run(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::string command = quote(BRACKWATER_TOOL);
  for (const auto& a : arguments) command += " " + quote(a);
  command += " </dev/null >" + quote((dir.path() / "stdout").string()) + " 2>" +
             quote((dir.path() / "stderr").string());
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() / "stdout"),
          slurp(dir.path() / "stderr")};
}

const Bytes kStored = {'h', 'e', 'l', 'l', 'o'};
const Bytes kText = testkit::bytes_of(std::string(5000, 'z') + "end");

testkit::DidMapperRecord sample_record() {
  testkit::DidMapperRecord r;
  r.id = 0x25000001;
  r.lead_bytes = {7, 8, 9, 10};
  r.client_ids = {{2, 0x20}, {1, 0x10}};
  r.client_names = {{0xA, testkit::bytes_of("Ten")}};
  r.server_names = {{0xB, {0x80}}};
  return r;
}

// An archive with a stored file, a compressed one and a DID mapper record.
fs::path good_archive(const TempDir& dir) {
  testkit::ArchiveWriter writer(1024);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x06000002, kStored),
      writer.add_file(0x0A000001, testkit::compress_lrs(kText), 1),
      writer.add_file(0x25000001, testkit::encode_did_mapper(sample_record())),
  };
  writer.header.root_offset = writer.add_tree(entries);
  const fs::path path = dir.path() / "good.dat";
  writer.write_to(path);
  return path;
}

fs::path bad_archive(const TempDir& dir) {
  testkit::ArchiveWriter writer(1024);
  testkit::DidMapperRecord r = sample_record();
  r.id = 0x25000099;
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x25000001, testkit::encode_did_mapper(r))};
  writer.header.root_offset = writer.add_tree(entries);
  const fs::path path = dir.path() / "bad.dat";
  writer.write_to(path);
  return path;
}

}  // namespace

TEST_CASE("info --json holds the header, the kind and the entry count") {
  TempDir dir;
  const auto result = run(dir, {"info", good_archive(dir).string(), "--json"});
  REQUIRE(result.status == 0);
  const json info = json::parse(result.out);
  CHECK(info["magic"] == 0x5442);
  CHECK(info["block_size"] == 1024);
  CHECK(info["kind"] == "Portal");
  CHECK(info["entries"] == 3);
  CHECK(info["version_string"] == std::string(32, '0'));
}

TEST_CASE("ls --json lists entries in id order, and --type filters") {
  TempDir dir;
  const auto archive = good_archive(dir).string();
  const auto all = run(dir, {"ls", archive, "--json"});
  REQUIRE(all.status == 0);
  const json entries = json::parse(all.out);
  REQUIRE(entries.size() == 3);
  CHECK(entries[0]["id"] == "06000002");
  CHECK(entries[0]["type"] == "Prefix06");
  CHECK(entries[0]["size"] == 5);
  CHECK(entries[0]["compressed"] == false);
  CHECK(entries[1]["id"] == "0A000001");
  CHECK(entries[1]["compressed"] == true);
  CHECK(entries[2]["type"] == "DidMapper");

  const auto filtered = run(dir, {"ls", archive, "--type", "did-mapper", "--json"});
  REQUIRE(filtered.status == 0);
  CHECK(json::parse(filtered.out).size() == 1);
}

TEST_CASE("did-mapper --json shows sorted tables with hex keys") {
  TempDir dir;
  const auto result = run(dir, {"did-mapper", good_archive(dir).string(), "0x25000001", "--json"});
  REQUIRE(result.status == 0);
  const json record = json::parse(result.out);
  CHECK(record["id"] == "25000001");
  CHECK(record["lead_bytes"]["server_name"] == 10);
  CHECK(record["client_id_map"].dump() == R"({"00000001":"00000010","00000002":"00000020"})");
  CHECK(record["client_name_map"]["0000000A"] == "Ten");
  CHECK(record["server_name_map"]["0000000B"] == "\u20AC");
  CHECK(record["server_id_map"].empty());
}

TEST_CASE("cat writes the same bytes as get_file") {
  TempDir dir;
  const auto archive = good_archive(dir);
  const auto database = brackwater_dat::DatDatabase::open(archive);
  REQUIRE(database.has_value());
  for (const char* id : {"06000002", "0a000001", "0x25000001"}) {
    INFO(id);
    const auto result = run(dir, {"cat", archive.string(), id});
    REQUIRE(result.status == 0);
    const auto expected = database->get_file(*std::optional<std::uint32_t>(std::stoul(
        std::string(id).substr(std::string(id).starts_with("0x") ? 2 : 0), nullptr, 16)));
    REQUIRE(expected.has_value());
    CHECK(result.out == std::string(expected->begin(), expected->end()));
  }
}

TEST_CASE("extract writes one file per entry and never follows a planted link") {
  TempDir dir;
  const auto archive = good_archive(dir).string();
  const fs::path out = dir.path() / "out";

  SECTION("every entry, named by its id") {
    const auto result = run(dir, {"extract", archive, "--out", out.string()});
    REQUIRE(result.status == 0);
    std::set<std::string> names;
    for (const auto& file : fs::directory_iterator(out)) names.insert(file.path().filename());
    CHECK(names == std::set<std::string>{"06000002", "0A000001", "25000001"});
    CHECK(slurp(out / "0A000001") == std::string(kText.begin(), kText.end()));
    CHECK(result.out.starts_with("extracted 3 files"));
    SECTION("an existing file is kept unless --force") {
      std::ofstream(out / "06000002") << "mine";
      CHECK(run(dir, {"extract", archive, "--out", out.string()}).status == 1);
      CHECK(slurp(out / "06000002") == "mine");
      CHECK(run(dir, {"extract", archive, "--out", out.string(), "--force"}).status == 0);
      CHECK(slurp(out / "06000002") == "hello");
    }
  }
  SECTION("a symbolic link in DIR is not followed, even with --force") {
    fs::create_directory(out);
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, out / "06000002");
    for (const bool force : {false, true}) {
      std::vector<std::string> arguments = {"extract", archive, "--out", out.string()};
      if (force) arguments.push_back("--force");
      const auto result = run(dir, arguments);
      CHECK(result.status == 1);
      CHECK(slurp(victim) == "untouched");
      CHECK(fs::is_symlink(out / "06000002"));
    }
  }
  SECTION("--type keeps only that type") {
    REQUIRE(run(dir, {"extract", archive, "--out", out.string(), "--type", "DidMapper"}).status ==
            0);
    CHECK(std::distance(fs::directory_iterator(out), fs::directory_iterator()) == 1);
    CHECK(fs::exists(out / "25000001"));
  }
}

TEST_CASE("verify prints the parity outcome and sets the exit status") {
  TempDir dir;
  const auto good = run(dir, {"verify", good_archive(dir).string()});
  CHECK(good.status == 0);
  CHECK(good.out ==
        "Parsed 1 DidMapper records. Totals: client_id=2, client_name=1, server_id=0, "
        "server_name=1\n");
  const auto bad = run(dir, {"verify", bad_archive(dir).string()});
  CHECK(bad.status == 1);
  CHECK(bad.out.starts_with("DidMapper 0x25000001 self-id mismatch\n"));
}

TEST_CASE("bad input gives one error line and the right exit status") {
  TempDir dir;
  const auto archive = good_archive(dir).string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"cat", archive, "xyz"}, 2, "brackwater-dat: 'xyz' is not a file id"},
      {{"cat", archive, "123456789"}, 2, "brackwater-dat: '123456789' is not a file id"},
      {{"cat", archive, "0x0600ABCD"},
       1,
       "brackwater-dat: File ID 0600ABCD not found in provider\n"},
      {{"info", (dir.path() / "missing.dat").string()},
       1,
       "brackwater-dat: Failed to open file at " + (dir.path() / "missing.dat").string() +
           ": No such file or directory (os error 2)\n"},
      {{"ls", archive, "--type", "nonsense"}, 1, "brackwater-dat: unknown file type 'nonsense'\n"},
      {{"frobnicate"}, 2, ""},
      {{"extract", archive}, 2, ""},
  };
  for (const Case& c : cases) {
    INFO(c.arguments.front() << " " << c.arguments.back());
    const auto result = run(dir, c.arguments);
    CHECK(result.status == c.status);
    CHECK(result.err.starts_with(c.err));
    if (c.status == 1) CHECK(std::count(result.err.begin(), result.err.end(), '\n') == 1);
  }
}
