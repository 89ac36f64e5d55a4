// The brackwater-dat tool, run as a process on testkit archives.

#define CATCH_CONFIG_MAIN
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <catch2/catch.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// What a finished run leaves for a test to judge. On POSIX `out` and `bytes` are equal; on Windows
// they differ wherever the tool wrote "\r\n", so tests of messages compare `out` and a test of
// file contents compares `bytes`.
struct Result {
  // The exit code, or -1 when the process could not be started (Windows) or the shell did not exit
  // normally (POSIX). The tests expect 0, 1 or 2, so -1 cannot pass for a result.
  int status;
  std::string out;    // standard output as text (on Windows, line ends as "\n")
  std::string err;    // standard error as text
  std::string bytes;  // standard output exactly as written
};

// Text written on Windows ends its lines with "\r\n".
std::string as_text(std::string written) {
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Drops a '\r' that stands directly before a '\n' and keeps any other, so "a\r\nb\r" becomes
    // "a\nb\r". The bound is tested before the look ahead, so a '\r' at the very end is kept
    // without reading past the text.
    if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) {
      out += written[i];
    }
  }
  return out;
#else
  return written;
#endif
}

// Reads in binary mode so that Windows translates nothing and `bytes` stays exact. A file that
// cannot be opened gives an empty string, with no error; `run` depends on that when standard
// output was sent somewhere other than the temporary folder.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How the tool is run: where its standard output goes (a file in the
// temporary folder unless given) and in which working directory.
struct Where {
  // Empty for the usual file "stdout" in the temporary folder. With another target, such as
  // /dev/full, `run` does not read the output back: `Result::out` and `Result::bytes` are then
  // empty.
  std::string stdout_to;
  // Empty to run in the test's own working directory. It is set where an argument is a relative
  // path, as for the archive named "-x.dat".
  std::string cwd;
};

#ifdef _WIN32
// Converts in two calls: the first, given no buffer, returns the length needed, the second fills
// the string. The length is passed explicitly, so no terminating zero is counted. Empty input
// gives an empty string, which `run` relies on to tell that no working directory was asked for.
std::wstring wide(const std::string& utf8) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// One word of a Windows command line, quoted as the C runtime splits it.
std::wstring quoted(const std::wstring& word) {
  std::wstring out = L"\"";
  // Counts backslashes seen but not yet written, because how they are written depends on the
  // character that follows the run of them.
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: the pairs read back as n backslashes and the
    // odd one escapes the quote. One backslash and a quote therefore come out as three backslashes
    // and a quote. Before any other character backslashes are literal and are copied as they are,
    // so C:\dir keeps its single one.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes at the end of the word stand before the closing quote and must be doubled, or the
  // last would escape that quote and join the next argument to this one. A word ending in one
  // backslash ends in two, then the quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Runs the tool with `arguments`, stdin from NUL, stdout and stderr to files.
Result run(const TempDir& dir, const std::vector<std::string>& arguments, const Where& where = {}) {
  // The command is one mutable string, since CreateProcessW takes a single command line and may
  // write into the buffer it is given. The program's own path is its first quoted word, because no
  // separate application name is passed.
  std::wstring command = quoted(wide(BRACKWATER_TOOL));
  for (const auto& a : arguments) command += L" " + quoted(wide(a));
  const fs::path out = where.stdout_to.empty() ? dir.path() / "stdout" : fs::path(where.stdout_to);
  const fs::path err = dir.path() / "stderr";
  // The TRUE makes the handles opened below inheritable. Together with the TRUE passed to
  // CreateProcessW it lets the tool use them as its standard streams.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const wchar_t* path, DWORD access, DWORD disposition) {
    return ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // One folder serves many runs. Without this, a run whose output goes elsewhere would be judged
  // by the text an earlier run left in "stdout".
  fs::remove(dir.path() / "stdout");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  // CREATE_ALWAYS empties an existing file, so a run that writes little does not leave the tail of
  // an earlier run's output behind its own.
  start.hStdOutput = open(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  start.hStdError = open(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const std::wstring cwd = wide(where.cwd);
  // Under Wine a process now and then fails to start at all (the tool never
  // ran): tried again, a few times, before the run counts as failed.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               cwd.empty() ? nullptr : cwd.c_str(), &start, &process);
  }
  // Stands when no attempt started the process, and becomes -1 in the result. Waiting for the
  // process and reading its exit code are skipped then, as `process` holds no handles.
  DWORD status = static_cast<DWORD>(-1);
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  // These are this process's own copies of the handles, and they are closed whether or not the
  // tool started. The tool has ended by now, so the files read next are complete.
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) ::CloseHandle(h);
  // Reads the folder's own "stdout" and not `out`. The two are the same file unless `stdout_to` is
  // set, and then this one was removed above and reads as empty.
  const std::string bytes = slurp(dir.path() / "stdout");
  return {static_cast<int>(status), as_text(bytes), as_text(slurp(err)), bytes};
}

// Plants a symbolic link, where the system lets this process make one.
bool plant_link(const fs::path& target, const fs::path& link) {
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The answer comes from what is now on disk and not from the call's return value: a link counts
  // as planted if the path exists and is a reparse point. The attributes asked for are the link's
  // own, not its target's.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_link(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // The test for INVALID_FILE_ATTRIBUTES has to come first: that value has all its bits set, so a
  // path that does not exist would otherwise look like a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// On Windows the system's wording is left open. Appended to an expected message it makes the whole
// end in "...", and `check_cases` then compares just the part before it.
const std::string kNotFound = "...";
#else
// Single quotes keep the shell from expanding anything in the word, so a pattern such as 25*
// reaches the tool as typed. The word itself must hold no single quote, since that would end the
// quoting.
std::string quote(const std::string& word) {
  return "'" + word + "'";
}

// Runs the tool with `arguments` (each quoted), stdin from /dev/null.
Result run(const TempDir& dir, const std::vector<std::string>& arguments, const Where& where = {}) {
  // The change of folder happens in the shell that runs this one command, so the test process
  // stays where it was. Through the && a folder that cannot be entered gives a failing status
  // without running the tool.
  std::string command = where.cwd.empty() ? "" : "cd " + quote(where.cwd) + " && ";
  command += quote(BRACKWATER_TOOL);
  for (const auto& a : arguments) command += " " + quote(a);
  const std::string out =
      where.stdout_to.empty() ? (dir.path() / "stdout").string() : where.stdout_to;
  // A later run in the same folder must not be judged by this file's old contents, which is what
  // would happen if its output were sent to another place.
  std::filesystem::remove(dir.path() / "stdout");
  command += " </dev/null >" + quote(out) + " 2>" + quote((dir.path() / "stderr").string());
  const int raw = std::system(command.c_str());
  const std::string bytes = slurp(dir.path() / "stdout");
  // std::system returns a wait status, not an exit code, so it has to be unpacked: a plain
  // comparison with 1 or 2 would fail even when the tool exited with that code.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, as_text(bytes),
          as_text(slurp(dir.path() / "stderr")), bytes};
}

// A link that cannot be made throws here, so the return value is true whenever there is one. The
// bool is there to match the Windows twin, whose callers skip the case when it gives false.
bool plant_link(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  return true;
}

// Looks at the path itself without following it, so a link counts as a link whatever it points to,
// and a path that does not exist does not.
bool is_link(const fs::path& path) {
  return fs::is_symlink(path);
}

// The system's full text with its newline, so on POSIX the messages that end in it are compared to
// their last character.
const std::string kNotFound = "No such file or directory\n";
#endif

// One run of the tool and what it must give.
struct Case {
  // The words after the program's name, unquoted; `run` quotes each for the platform.
  std::vector<std::string> arguments;
  int status;
  std::string out;  // the whole of standard output, or its start when it ends in "..."
  std::string err;  // the same for standard error
  Where where = {};
};

// Runs the cases in order in one folder, so files that one case writes are there for those after
// it. The results are tested with CHECK, so one wrong case does not hide the rest.
void check_cases(const TempDir& dir, const std::vector<Case>& cases) {
  auto matches = [](const std::string& actual, const std::string& expected) {
    // The three dots are cut off and the rest must be the start of the actual text: "extracted 2
    // files ..." accepts any text that begins with "extracted 2 files ". Without dots the match is
    // exact, so an empty expectation means that nothing may be printed.
    if (!expected.ends_with("...")) return actual == expected;
    return actual.starts_with(expected.substr(0, expected.size() - 3));
  };
  for (const Case& c : cases) {
    std::string command;
    for (const auto& a : c.arguments) command += a + " ";
    INFO(command << (c.where.stdout_to.empty() ? "" : "> " + c.where.stdout_to));
    const auto result = run(dir, c.arguments, c.where);
    CHECK(result.status == c.status);
    CHECK(matches(result.out, c.out));
    CHECK(matches(result.err, c.err));
  }
}

const Bytes kStored = {'h', 'e', 'l', 'l', 'o'};
// 5003 bytes, nearly all one repeated letter. `good_archive` holds it compressed, and extract must
// give it back in full.
const Bytes kText = testkit::bytes_of(std::string(5000, 'z') + "end");

// The test of verify counts on these numbers: two client ids, one client name, no server id and
// one server name. A change here changes the totals expected there. The record's id must equal the
// id of the entry it is stored under, so a caller that uses another entry sets `id` to match.
testkit::DidMapperRecord sample_record() {
  testkit::DidMapperRecord r;
  r.id = 0x25000001;
  r.lead_bytes = {7, 8, 9, 10};
  r.client_ids = {{2, 0x20}, {1, 0x10}};
  r.client_names = {{0xA, testkit::bytes_of("Ten")}};
  // The single byte 0x80 is the euro sign in Windows-1252 and is not valid UTF-8 on its own. The
  // did-mapper test expects it printed as U+20AC, so it shows that names are converted.
  r.server_names = {{0xB, {0x80}}};
  return r;
}

// An archive with a stored file, a compressed one and a DID mapper record.
fs::path good_archive(const TempDir& dir) {
  testkit::ArchiveWriter writer(1024);
  // The elements of a braced list are evaluated from left to right, so the files are added to the
  // writer in the order they stand here.
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x06000002, kStored),
      writer.add_file(0x0A000001, testkit::compress_lrs(kText), 1),
      writer.add_file(0x25000001, testkit::encode_did_mapper(sample_record())),
  };
  // The order matters: the entries come from `add_file`, the tree is made from them, and its
  // offset has to be in the header before the archive is written. An archive written without this
  // step has no directory, which is how the test of verify makes its empty one.
  writer.header.root_offset = writer.add_tree(entries);
  const fs::path path = dir.path() / "good.dat";
  writer.write_to(path);
  return path;
}

// The message for a write that fails with ENOSPC, which is what /dev/full answers.
constexpr const char* kWriteError = "brackwater-dat: write error: No space left on device\n";

// The id matches the entry that `damaged_archive` stores it under, so the check of the record's
// own id passes and the bytes after the record are the one thing wrong with it.
testkit::DidMapperRecord padded_record() {
  testkit::DidMapperRecord r = sample_record();
  r.id = 0x25000002;
  return r;
}
// The length without the four added bytes, that is, where the parser stops. Expected messages of
// the form "stopped at N of N + 4" are built from it, so they follow any change to the sample
// record.
const std::size_t kPaddedRecordSize = testkit::encode_did_mapper(padded_record()).size();

// A stream that declares 100 bytes and gives 8, and a DID mapper record
// followed by 4 bytes it does not account for.
fs::path damaged_archive(const TempDir& dir) {
  testkit::ArchiveWriter writer(1024);
  // The first four bytes are the declared size, little-endian: 0x64 is 100. The last eight, 61 to
  // 68, are the letters a to h, which are what `cat --lenient` writes before it fails.
  const Bytes short_stream = testkit::from_hex("64 00 00 00  00 61 62 63 64 65 66 67 68");
  Bytes padded = testkit::encode_did_mapper(padded_record());
  // The added bytes spoil the entry as a record, not as a file: check and did-mapper refuse it,
  // while a plain extract still writes it and counts it among its two files.
  padded.resize(padded.size() + 4, 0);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x06000002, kStored),
      writer.add_file(0x0A000001, short_stream, 1),
      writer.add_file(0x25000002, padded),
  };
  writer.header.root_offset = writer.add_tree(entries);
  const fs::path path = dir.path() / "damaged.dat";
  writer.write_to(path);
  return path;
}

fs::path bad_archive(const TempDir& dir) {
  testkit::ArchiveWriter writer(1024);
  testkit::DidMapperRecord r = sample_record();
  // The entry below is listed as 0x25000001, so the id inside the record contradicts the
  // directory. The stream itself is whole, and verify has to find the mismatch by comparing the
  // two ids.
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
  // REQUIRE and not CHECK, because a failed run leaves no document and json::parse would then
  // throw, hiding the real cause.
  REQUIRE(result.status == 0);
  const json info = json::parse(result.out);
  CHECK(info["magic"] == 0x5442);
  CHECK(info["block_size"] == 1024);
  CHECK(info["kind"] == "Portal");
  CHECK(info["entries"] == 3);
  CHECK(info["version_string"] == std::string(32, '0'));
}

TEST_CASE("ls --json lists entries in id order with their total, and --type filters") {
  TempDir dir;
  const auto archive = good_archive(dir).string();
  const auto all = run(dir, {"ls", archive, "--json"});
  REQUIRE(all.status == 0);
  const json listing = json::parse(all.out);
  const json& entries = listing["entries"];
  REQUIRE(entries.size() == 3);
  CHECK(entries[0]["id"] == "06000002");
  CHECK(entries[0]["type"] == "Prefix06");
  CHECK(entries[0]["size"] == 5);
  CHECK(entries[0]["compressed"] == false);
  CHECK(entries[1]["id"] == "0A000001");
  CHECK(entries[1]["compressed"] == true);
  CHECK(entries[2]["type"] == "DidMapper");
  CHECK(listing["total"]["entries"] == 3);
  // The totals are compared with the sums of the rows and not with fixed numbers, so they hold
  // whatever size the encoders give.
  CHECK(listing["total"]["size"] == entries[0]["size"].get<int>() + entries[1]["size"].get<int>() +
                                        entries[2]["size"].get<int>());
  CHECK(listing["total"]["expanded"] == entries[0]["expanded"].get<int>() +
                                            entries[1]["expanded"].get<int>() +
                                            entries[2]["expanded"].get<int>());

  // The listing shows this type as "DidMapper" and the option here spells it "did-mapper"; the
  // test of extract uses the first spelling, so both have to be accepted.
  const auto filtered = run(dir, {"ls", archive, "--type", "did-mapper", "--json"});
  REQUIRE(filtered.status == 0);
  CHECK(json::parse(filtered.out)["entries"].size() == 1);

  // The list is written entry by entry, yet reads as one document dumped
  // whole, with several entries, one and none.
  const auto none = run(dir, {"ls", archive, "--type", "Prefix78", "--json"});
  // A known type that no entry has gives an empty list and status 0. That differs from a pattern
  // that matches nothing, such as 25* narrowed to Prefix06, which is status 1.
  REQUIRE(none.status == 0);
  for (const std::string& out : {all.out, filtered.out, none.out}) {
    // ordered_json keeps the keys in the order they were written. The plain json type sorts them,
    // so its dump could differ from the output even where the layout is right.
    CHECK(out == nlohmann::ordered_json::parse(out).dump(2) + "\n");
  }
}

TEST_CASE("ls -l of many entries prints each row once, in order, as its JSON says") {
  // 20,000 entries: by default two threads (one per 16,384 entries), each
  // making batches of rows; the times are the calendar's edges, worked out
  // from the seconds alone.
  const std::pair<std::uint32_t, const char*> times[] = {
      {0, "1970-01-01T00:00:00Z"},          {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1709164800, "2024-02-29T00:00:00Z"},
      {1798761599, "2026-12-31T23:59:59Z"}, {4294967295, "2106-02-07T06:28:15Z"}};
  TempDir dir;
  testkit::ArchiveWriter writer(256);
  std::vector<brackwater_dat::DatFileEntry> entries;
  constexpr std::uint32_t kCount = 20000;
  for (std::uint32_t k = 0; k < kCount; ++k) {
    // Lengths run from 1 to 300 bytes and letters from a to z, so neighbouring rows differ in size
    // and a row that is swapped or repeated shows up.
    const Bytes content = testkit::bytes_of(std::string(1 + k % 300, char('a' + k % 26)));
    entries.push_back(k % 3 == 0 ? writer.add_file(0x06000000 + k, testkit::compress_lrs(content), 1)
                                 : writer.add_file(0x06000000 + k, content));
    // Has to be set before `add_tree`, which puts the entries into the directory; a change to
    // `entries` after that would not reach the archive.
    entries.back().timestamp = times[k % std::size(times)].first;
  }
  writer.header.root_offset = writer.add_tree(entries);
  const std::string archive = (dir.path() / "many.dat").string();
  writer.write_to(archive);

  const auto text = run(dir, {"ls", "-l", archive});
  const auto listing = run(dir, {"ls", "--json", archive});
  REQUIRE(text.status == 0);
  REQUIRE(listing.status == 0);
  const json document = json::parse(listing.out);
  const json& listed = document["entries"];
  REQUIRE(listed.size() == kCount);
  std::istringstream lines(text.out);
  std::string line;
  std::uint32_t k = 0;
  for (; std::getline(lines, line); ++k) {
    INFO("row " << k << ": " << line);
    // REQUIRE stops the test before `listed[k]` is used. Indexing a const json array past its end
    // is undefined, so surplus rows must end the loop here.
    REQUIRE(k < kCount);
    std::istringstream cells(line);
    std::string id, type, size, expanded, storage, time, offset;
    // Splitting at white space works because none of these seven cells holds a space: sizes are
    // plain byte counts and the time is one ISO word.
    cells >> id >> type >> size >> expanded >> storage >> time >> offset;
    const json& entry = listed[k];
    CHECK(id == entry["id"]);
    CHECK(size == std::to_string(entry["size"].get<std::uint64_t>()));
    CHECK(expanded == std::to_string(entry["expanded"].get<std::uint64_t>()));
    CHECK(storage == (entry["compressed"].get<bool>() ? "compressed" : "stored"));
    // The expected time comes from the table above by the row's number, not from the JSON, so an
    // error shared by both outputs would still be seen.
    CHECK(time == times[k % std::size(times)].second);
    CHECK(offset == entry["offset"]);
  }
  // The loop ends quietly when the text runs out, so missing rows show up here as a smaller `k`.
  CHECK(k == kCount);
}

TEST_CASE("did-mapper quotes names, so that an empty one or a trailing space shows") {
  TempDir dir;
  testkit::DidMapperRecord r = sample_record();
  // Replaces the sample's client names but leaves its server name, which the row for 0000000B
  // below still needs.
  r.client_names = {{0x1, testkit::bytes_of("")},
                    {0x2, testkit::bytes_of("Ten ")},
                    {0x3, testkit::bytes_of("say \"hi\"")}};
  testkit::ArchiveWriter writer(1024);
  const std::vector<brackwater_dat::DatFileEntry> entries = {
      writer.add_file(0x25000001, testkit::encode_did_mapper(r))};
  writer.header.root_offset = writer.add_tree(entries);
  const fs::path path = dir.path() / "names.dat";
  writer.write_to(path);

  const auto result = run(dir, {"did-mapper", path.string(), "25000001"});
  REQUIRE(result.status == 0);
  CHECK_THAT(result.out, Catch::Contains("\n  00000001  \"\"\n"));
  CHECK_THAT(result.out, Catch::Contains("\n  00000002  \"Ten \"\n"));
  // Unescaped, the expected row reads "say \"hi\"": quotes inside a name get a backslash, so the
  // name's end stays clear. The newline and two spaces before each id tie the match to the start
  // of a row.
  CHECK_THAT(result.out, Catch::Contains("\n  00000003  \"say \\\"hi\\\"\"\n"));
  CHECK_THAT(result.out, Catch::Contains("\n  0000000B  \"\u20AC\"\n"));
  CHECK_THAT(result.out, Catch::Contains("\n  00000001  00000010\n"));  // ids stay bare
}

TEST_CASE("an archive and an output folder under a non-ASCII name") {
  TempDir dir;
  const fs::path folder = dir.path() / fs::path(u8"\u00e4rchiv \u6587\u4ef6");
  fs::create_directory(folder);
  fs::rename(good_archive(dir), folder / "portal.dat");
  // On Windows path.string() converts to the system's code page, which may not hold these
  // characters; u8string() gives UTF-8 on each platform. Its characters are char8_t, so they are
  // copied into an ordinary string for `run` and for the comparisons.
  auto utf8 = [](const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  const std::string archive = utf8(folder / "portal.dat");

  const auto listed = run(dir, {"ls", archive});
  CHECK(listed.status == 0);
  CHECK(listed.out.starts_with("06000002  Prefix06"));
  const auto extracted = run(dir, {"extract", archive, "-o", utf8(folder / "out")});
  CHECK(extracted.status == 0);
  CHECK(extracted.out.ends_with(" to " + utf8(folder / "out") + "\n"));
  CHECK(slurp(folder / "out" / "06000002") == "hello");
  const auto missing = run(dir, {"info", utf8(folder / "missing.dat")});
  CHECK(missing.status == 1);
  CHECK(missing.err.starts_with("brackwater-dat: " + utf8(folder / "missing.dat") + ": "));
}

TEST_CASE("cat writes the same bytes as get_file") {
  TempDir dir;
  const auto archive = good_archive(dir);
  const auto database = brackwater_dat::DatDatabase::open(archive);
  REQUIRE(database.has_value());
  // The same kind of id in three spellings: bare, with a lower-case hex digit, and with a 0x
  // prefix. The prefix is cut off below to work out the number for `get_file`.
  for (const char* id : {"06000002", "0a000001", "0x25000001"}) {
    INFO(id);
    const auto result = run(dir, {"cat", archive.string(), id});
    REQUIRE(result.status == 0);
    const auto expected = database->get_file(*std::optional<std::uint32_t>(std::stoul(
        std::string(id).substr(std::string(id).starts_with("0x") ? 2 : 0), nullptr, 16)));
    REQUIRE(expected.has_value());
    // Compares `bytes`, since file contents are not text: on Windows `out` would lose any 0x0D
    // that happens to stand before a 0x0A.
    CHECK(result.bytes == std::string(expected->begin(), expected->end()));
  }
}

TEST_CASE(
    "extract writes one file per entry, checks conflicts first, never writes through a link") {
  // Catch2 runs the test from the top again for each section, so each one starts with its own
  // empty folder and a fresh archive.
  TempDir dir;
  const auto archive = good_archive(dir).string();
  const fs::path out = dir.path() / "out";
  const std::set<std::string> all = {"06000002", "0A000001", "25000001"};
  // Lists the names directly inside the folder, subfolders included. Comparing the whole set
  // catches a missing file as well as a stray one, such as a temporary left behind.
  auto names_in = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& file : fs::directory_iterator(folder))
      names.insert(file.path().filename().string());
    return names;
  };

  SECTION("every entry, named by its id, into a folder whose parents are made") {
    const fs::path deep = out / "a" / "b";
    const auto result = run(dir, {"extract", archive, "-o", deep.string()});
    REQUIRE(result.status == 0);
    CHECK(names_in(deep) == all);
    CHECK(slurp(deep / "0A000001") == std::string(kText.begin(), kText.end()));
    CHECK(result.out.starts_with("extracted 3 files"));
  }
  SECTION("each file carries its entry's time, unless --no-times") {
    const auto database = brackwater_dat::DatDatabase::open(archive);
    REQUIRE(database);
    // The result is a signed 64-bit number, so the -1 for an id that is not listed cannot be
    // mistaken for any 32-bit time.
    const auto time_of = [&](std::uint32_t id) -> std::int64_t {
      for (const auto& entry : database->directory()) {
        if (entry.id == id) return entry.timestamp;
      }
      return -1;
    };
    const auto seconds_of = [](const fs::path& file) {
      // The file clock's epoch is not fixed by the standard, so the time is moved to the system
      // clock, which counts from 1970 as the archive's timestamps do.
      const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file));
      return std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
    };
    REQUIRE(run(dir, {"extract", archive, "-o", (out / "kept").string(), "--json-records"})
                .status == 0);
    for (const auto& [name, id] : std::map<std::string, std::uint32_t>{{"06000002", 0x06000002},
                                                                      {"0A000001", 0x0A000001},
                                                                      {"25000001", 0x25000001},
                                                                      {"25000001.json", 0x25000001}}) {
      INFO(name);
      CHECK(seconds_of(out / "kept" / name) == time_of(id));
    }
    REQUIRE(run(dir, {"extract", archive, "-o", (out / "now").string(), "--no-times"}).status ==
            0);
    CHECK(seconds_of(out / "now" / "0A000001") > time_of(0x0A000001));
  }
  SECTION("an existing file: nothing written, unless --skip-existing or --force") {
    fs::create_directory(out);
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before the tool looks at it.
    std::ofstream(out / "06000002") << "mine";
    const auto refused = run(dir, {"extract", archive, "--out", out.string()});
    CHECK(refused.status == 1);
    CHECK(refused.err == "brackwater-dat: 1 of 3 files already exist in " + out.string() +
                             " (06000002); nothing written. --force replaces them, "
                             "--skip-existing keeps them\n");
    // The two entries without a conflict were not written either, so the conflicts must have been
    // looked for before the first file was made.
    CHECK(names_in(out) == std::set<std::string>{"06000002"});

    const auto kept = run(dir, {"extract", archive, "--out", out.string(), "--skip-existing"});
    CHECK(kept.status == 0);
    CHECK(names_in(out) == all);
    CHECK(slurp(out / "06000002") == "mine");

    // By now all three files exist, left by the run before, so -f has to replace each of them, and
    // "mine" with them.
    CHECK(run(dir, {"extract", archive, "-o", out.string(), "-f"}).status == 0);
    CHECK(slurp(out / "06000002") == "hello");
  }
  SECTION("a link planted anywhere extract writes: refused, or replaced with --force, never followed") {
    // Where the link is planted (relative to the output folder), the options
    // that make extract write there, and whether the run without --force is
    // refused (a temporary's name is never a conflict: it is cleared first).
    struct Planted {
      std::string at;
      std::vector<std::string> options;
      bool refused;
      std::string written;  // a file that must hold the entry's bytes afterwards
    };
    // The first three names are ones extract makes itself: an entry's file, a type's folder and a
    // record's JSON. The last is the temporary's, and with --force given from the start that case
    // runs once.
    const std::vector<Planted> cases = {
        {"06000002", {}, true, "06000002"},
        {"DidMapper", {"--by-type"}, true, "DidMapper/25000001"},
        {"25000001.json", {"--json-records"}, true, "25000001.json"},
        {".06000002.partial", {"--force"}, false, "06000002"},
    };
    for (const Planted& c : cases) {
      INFO("a link at " << c.at);
      // Each case needs an empty output folder. remove_all deletes a link without following it, so
      // nothing outside is touched by the clearing.
      fs::remove_all(out);
      fs::create_directory(out);
      const fs::path outside = dir.path() / "outside";
      fs::remove_all(outside);
      fs::create_directory(outside);
      const fs::path victim = outside / "victim.txt";
      std::ofstream(victim) << "untouched";
      // The DidMapper link stands where a folder is expected, so it must lead to a folder: if
      // extract followed it, 25000001 would land in `outside`. The other links lead to a file that
      // would be overwritten.
      const fs::path target = c.at == "DidMapper" ? outside : victim;
      if (!plant_link(target, out / c.at)) {
        WARN("this system made no symbolic link (Wine's links are stubs); the case was not run");
        return;
      }
      std::vector<std::string> arguments = {"extract", archive, "--out", out.string()};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      const auto first = run(dir, arguments);
      CHECK(first.status == (c.refused ? 1 : 0));
      if (c.refused) {
        CHECK(is_link(out / c.at));
        // A refused run must leave the folder as it was, so that the same command with --force
        // then meets the link itself and not some half-finished result.
        CHECK(names_in(out) == std::set<std::string>{c.at});  // nothing made beside it
        arguments.push_back("--force");
        CHECK(run(dir, arguments).status == 0);
      }
      CHECK(slurp(victim) == "untouched");
      // The victim's contents show that no file link was written through. The count shows the same
      // for the folder link, since following it would add a second file here.
      CHECK(std::distance(fs::directory_iterator(outside), fs::directory_iterator()) == 1);
      CHECK_FALSE(is_link(out / c.at));
      CHECK(fs::is_regular_file(out / c.written));
      for (const auto& file : fs::recursive_directory_iterator(out)) {
        CHECK_FALSE(file.path().filename().string().ends_with(".partial"));
      }
    }
  }
  SECTION("--type keeps only that type") {
    REQUIRE(run(dir, {"extract", archive, "-o", out.string(), "-t", "DidMapper"}).status == 0);
    CHECK(names_in(out) == std::set<std::string>{"25000001"});
  }
}

TEST_CASE("verify prints its summary on stdout, a failure on stderr naming the archive") {
  TempDir dir;
  const auto good = run(dir, {"verify", good_archive(dir).string()});
  CHECK(good.status == 0);
  // The counts are those of `sample_record`, the archive's one DID mapper record.
  CHECK(good.out ==
        "Parsed 1 DidMapper records. Totals: client_id=2, client_name=1, server_id=0, "
        "server_name=1\n"
        "Read leniently, decoded exactly; brackwater-dat check gives the strict verdict.\n");
  const auto bad = run(dir, {"verify", bad_archive(dir).string()});
  CHECK(bad.status == 1);
  CHECK(bad.out.empty());
  CHECK(bad.err ==
        "brackwater-dat: DidMapper 0x25000001 self-id mismatch\n"
        "  actual 0x25000099, expected 0x25000001\n");
  const fs::path empty = dir.path() / "empty.dat";
  testkit::ArchiveWriter writer(1024);
  // No tree was added and no root offset set, so the archive has no entries. It still opens, and
  // verify fails for want of a record to check, so that an empty archive does not count as
  // verified.
  writer.write_to(empty);
  const auto none = run(dir, {"verify", empty.string()});
  CHECK(none.status == 1);
  CHECK(none.err ==
        "brackwater-dat: expected at least one DidMapper record in " + empty.string() + "\n");
}

TEST_CASE("damaged data, files that are no archive, a full disk and usage errors") {
  TempDir dir;
  const auto good = good_archive(dir).string();
  const auto damaged = damaged_archive(dir).string();
  const std::string short_file = (dir.path() / "short.dat").string();
  std::ofstream(short_file) << std::string(100, 'x');
  const std::string text_file = (dir.path() / "text.dat").string();
  // The header's magic is read at offset 320, which is where "foot" lands. Its bytes 66 6F 6F 74,
  // taken as a little-endian number, give the 0x746F6F66 in the expected message.
  std::ofstream(text_file) << std::string(320, 'x') << "foot" << std::string(200, 'y');
  const std::string zeros = (dir.path() / "zeros.dat").string();
  std::ofstream(zeros) << std::string(2048, '\0');
  // A header with another magic, and no directory: it opens, with a warning.
  const std::string other_magic = (dir.path() / "other-magic.dat").string();
  // The bytes 34 12 at offset 320 make the magic 0x1234. The zeros are passed as std::string
  // because a plain literal would stop at the first one. The whole is 320 + 2 + 1726 = 2048 bytes.
  std::ofstream(other_magic) << std::string(320, '\0') << "\x34\x12" << std::string(1726, '\0');
  // A name that looks like an option. It is passed after "--" and relative to the folder, hence
  // the working directory given with that case.
  fs::copy_file(good, dir.path() / "-x.dat");
  const std::string damaged_copy = (dir.path() / "damaged-copy.dat").string();
  fs::copy_file(damaged, damaged_copy);
  const std::string padded =
      std::to_string(kPaddedRecordSize) + " of " + std::to_string(kPaddedRecordSize + 4);

  // Status 1 reports trouble with an archive or its data and 2 a usage error. check gives 2 also
  // when it could not do its work, so the same unmatched id is 1 for cat and 2 for check. The list
  // is not const because POSIX adds one case to it.
  std::vector<Case> cases = {
      // The strict read, and its lenient twin.
      {{"cat", damaged, "0A000001"},
       1,
       "",
       "brackwater-dat: Failed to recover compressed file 0A000001 (declared 100 bytes, "
       "produced 8)\n"},
      {{"cat", "--lenient", damaged, "0A000001"},
       1,
       "abcdefgh",
       "brackwater-dat: warning: writing what could be read: Failed to recover compressed file "
       "0A000001 (declared 100 bytes, produced 8)\n"},
      {{"check", damaged},
       1,
       "0A000001  Prefix0A     Failed to recover compressed file 0A000001 (declared 100 bytes, "
       "produced 8)\n"
       "25000002  DidMapper    DidMapper 0x25000002 parser stopped at " +
           padded +
           "\n"
           "3 entries, 2 damaged\n",
       ""},
      {{"check", good}, 0, "3 entries, 0 damaged\n", ""},
      {{"extract", damaged, "-o", (dir.path() / "damaged").string()},
       1,
       "extracted 2 files ...",
       "brackwater-dat: 0A000001: Failed to recover compressed file 0A000001 (declared 100 bytes, "
       "produced 8)\n"},
      {{"did-mapper", damaged, "25000002"},
       1,
       "",
       "brackwater-dat: DidMapper 0x25000002 parser stopped at " + padded + "\n"},
      {{"did-mapper", good, "06000002"},
       1,
       "",
       "brackwater-dat: 06000002 is Prefix06, not a DID mapper\n"},
      // Files that are no archive.
      {{"info", short_file},
       1,
       "",
       "brackwater-dat: " + short_file +
           ": not a DAT archive (100 bytes, too short for a header)\n"},
      {{"ls", text_file},
       1,
       "",
       "brackwater-dat: " + text_file +
           ": not a DAT archive (magic 0x746F6F66, expected 0x00005442): ..."},
      {{"ls", other_magic},
       0,
       "",
       "brackwater-dat: warning: " + other_magic +
           " has magic 0x00001234, not 0x00005442; reading it as kind Unrecognised\n"},
      // The reader opens these as empty archives; no face takes them for one.
      {{"ls", zeros},
       1,
       "",
       "brackwater-dat: " + zeros + ": not a DAT archive (its header is all zeros)\n"},
      // Usage.
      {{"--version"}, 0, "brackwater-dat " BRACKWATER_VERSION "\n", ""},
      {{"list"}, 2, "", "brackwater-dat: 'list' is not a subcommand; did you mean 'ls'?\n"},
      {{"frobnicate"},
       2,
       "",
       "brackwater-dat: 'frobnicate' is not a subcommand; see 'brackwater-dat --help'\n"},
#ifdef _WIN32
      {{"mount", good, "m"}, 2, "", "brackwater-dat: mount is available on Linux only\n"},
#endif
      {{"ls", "--", "-x.dat"},
       0,
       "06000002  Prefix06              5  stored      ...",
       "",
       {"", dir.path().string()}},
      {{"ls", good, "--type", "bogus"},
       2,
       "",
       "brackwater-dat: unknown file type 'bogus'; valid types: Unclassified, Prefix01, ..."},
      {{"cat", good, "xyz"}, 2, "", "brackwater-dat: 'xyz' is not a file id ..."},
      {{"cat", good, "123456789"}, 2, "", "brackwater-dat: '123456789' is not a file id ..."},
      {{"cat", good, "0x0600ABCD"}, 1, "", "brackwater-dat: no entry matches 0x0600ABCD\n"},
      // The types the choice was narrowed to are named.
      {{"ls", good, "25*", "-t", "Prefix06"},
       1,
       "",
       "brackwater-dat: no Prefix06 entry matches 25*\n"},
      // A missing record in the tool's own words.
      {{"did-mapper", good, "25FFFFFF"}, 1, "", "brackwater-dat: " + good + ": no entry 25FFFFFF\n"},
#ifndef _WIN32
      // A list that never ends a line fails at once, not when it ends.
      {{"ls", good, "-T", "/dev/zero"},
       2,
       "",
       "brackwater-dat: /dev/zero: line 1: longer than 4096 bytes\n"},
#endif
      {{"info", (dir.path() / "missing.dat").string()},
       1,
       "",
       "brackwater-dat: " + (dir.path() / "missing.dat").string() + ": " + kNotFound},
      // check tells "could not check" (2) from "damaged" (1).
      {{"check", (dir.path() / "missing.dat").string()},
       2,
       "",
       "brackwater-dat: " + (dir.path() / "missing.dat").string() + ": " + kNotFound},
      {{"check", good, "0x0600ABCD"}, 2, "", "brackwater-dat: no entry matches 0x0600ABCD\n"},
      {{"extract", good}, 2, "", "brackwater-dat: --out is required..."},
      // Every usage error is one line that names the tool.
      {{"ls", good, "--bogus"},
       2,
       "",
       "brackwater-dat: The following argument was not expected: "
       "--bogus (see 'brackwater-dat ls --help')\n"},
      {{"info", good, good},
       2,
       "",
       "brackwater-dat: usage: brackwater-dat info [OPTIONS] [ARCHIVE]\n"},
      {{"check", good, "-j", "0"},
       2,
       "",
       "brackwater-dat: --jobs: must be a whole number of at least 1..."},
      {{"check", good, "-j", "x"},
       2,
       "",
       "brackwater-dat: --jobs: must be a whole number of at least 1..."},
      // More threads than help are fewer, and said so; none is refused for being many.
      {{"check", good, "-j", "100000"},
       0,
       "3 entries, 0 damaged\n",
       "brackwater-dat: -j 100000: using ..."},
      {{"check", good, "-j", "4294967296"},
       0,
       "3 entries, 0 damaged\n",
       "brackwater-dat: -j 4294967296: using ..."},
      // Messages that name what is missing or failed.
      {{"did-mapper", good},
       2,
       "",
       "brackwater-dat: no file id given after the archive " + good +
           " (usage: brackwater-dat did-mapper [OPTIONS] [ARCHIVE] ID)\n"},
      {{"extract", good, "-o", short_file + "/x"},
       1,
       "",
       "brackwater-dat: cannot make or open the output folder " + short_file + "/x: ..."},
      // A byte copy of a damaged archive: nothing changed, but the damage is trouble.
      // A byte copy is the same, damage and all: exit 0, the damage a warning.
      {{"diff", "--stat", damaged, damaged_copy},
       0,
       " 0 of 3 ids differ; 2 damaged on both sides, unchanged\n",
       ""},
      {{"diff", damaged, damaged_copy},
       0,
       "",
       "brackwater-dat: warning: 2 damaged on both sides, unchanged (--json lists them, "
       "--lenient compares what they hold)\n"},
      {{"diff", "--lenient", damaged, damaged_copy}, 0, "", ""},
      {{"info", dir.path().string()},
       1,
       "",
       "brackwater-dat: " + dir.path().string() + ": is a directory\n"},
      {{"verify", (dir.path() / "missing.dat").string()},
       1,
       "",
       "brackwater-dat: " + (dir.path() / "missing.dat").string() + ": " + kNotFound},
  };
#ifndef _WIN32
  // A device reads as endless zeros: two archives, to diff, would differ in every entry.
  cases.push_back({{"diff", good, "/dev/zero"},
                   2,
                   "",
                   "brackwater-dat: /dev/zero: not a DAT archive (not a regular file)\n"});
#endif
  check_cases(dir, cases);
}

// What check --json says of one archive: the directory's and the block
// map's findings, and each damaged entry's level.
struct Findings {
  int status = 0;
  // In the rows below a finding here comes with status 1, while notes alone leave the status at 0.
  // That is why the two kinds are kept apart.
  std::vector<std::string> directory_damage;
  std::vector<std::string> directory_notes;
  std::vector<std::string> block_notes;
  std::map<std::string, std::string> damaged;  // id: level
  // Compares all the fields, so a finding that nobody expected fails a row just as a missing one
  // does.
  friend bool operator==(const Findings&, const Findings&) = default;
};

// Catch2 uses this to print both sides when a comparison of findings fails.
std::ostream& operator<<(std::ostream& out, const Findings& f) {
  out << "status " << f.status << "\n";
  for (const auto& t : f.directory_damage) out << "directory damage: " << t << "\n";
  for (const auto& t : f.directory_notes) out << "directory note: " << t << "\n";
  for (const auto& t : f.block_notes) out << "block note: " << t << "\n";
  for (const auto& [id, level] : f.damaged) out << id << " " << level << "\n";
  return out;
}

TEST_CASE("check names what the directory shows and a reader takes as it reads") {
  using brackwater_dat::utils::hex8;
  using testkit::ArchiveWriter;
  const auto files = [](ArchiveWriter& w) {
    // With the blocks in sequence, the file added first is followed directly by the second. The
    // row in which 06000001 runs on into 06000002 needs that neighbourhood.
    w.set_block_order(ArchiveWriter::BlockOrder::Contiguous);
    std::vector<brackwater_dat::DatFileEntry> out;
    for (std::uint32_t k = 1; k <= 4; ++k) {
      // Sizes are 100 to 400 bytes, so each file fits in one 1024-byte block and the rows can
      // spoil one block at a time.
      out.push_back(w.add_file(0x06000000 + k, testkit::Bytes(100 * k, static_cast<std::uint8_t>(k))));
    }
    return out;
  };
  // Writes one node with the entries just as they are given, so a row can repeat an id or put two
  // in the wrong order.
  const auto leaf = [](ArchiveWriter& w, std::vector<brackwater_dat::DatFileEntry> entries) {
    testkit::Node node;
    node.entries = std::move(entries);
    return w.add_node(node);
  };
  struct Row {
    const char* name;
    // Writes the archive; gives what check --json must find in it.
    std::function<Findings(ArchiveWriter&)> build;
  };
  const std::vector<Row> rows = {
      {"an id listed in two nodes: a note, the later copy read",
       [&](ArchiveWriter& w) {
         const auto f = files(w);
         const std::uint32_t a = leaf(w, {f[0], f[1]});
         const std::uint32_t b = leaf(w, {f[3]});
         testkit::Node root;
         // The root's own key repeats one of node `a`. The note must list the root first and then
         // `a`, and name the copy in `a` as the one read.
         root.entries = {f[1]};
         root.branches[0] = a;
         root.branches[1] = b;
         w.header.root_offset = w.add_node(root);
         return Findings{0, {}, {"file 06000002 is listed 2 times (directory nodes at 0x" +
                                 hex8(w.header.root_offset) + ", 0x" + hex8(a) +
                                 "); the copy in the node at 0x" + hex8(a) + " is read"}};
       }},
      {"an id listed twice in one node: a note, the last copy read",
       [&](ArchiveWriter& w) {
         const auto f = files(w);
         w.header.root_offset = leaf(w, {f[0], f[1], f[1], f[2]});
         return Findings{0, {}, {"file 06000002 is listed 2 times in directory node at 0x" +
                                 hex8(w.header.root_offset) + "; the last copy is read"}};
       }},
      {"keys out of order in a node: a note",
       [&](ArchiveWriter& w) {
         const auto f = files(w);
         w.header.root_offset = leaf(w, {f[1], f[0], f[2], f[3]});
         return Findings{0, {}, {"directory node at 0x" + hex8(w.header.root_offset) +
                                 ": file 06000001 comes after file 06000002"}};
       }},
      {"an offset inside a block: damage, and the block's owner not blamed",
       [&](ArchiveWriter& w) {
         auto f = files(w);
         // Eight bytes into the block of 06000003. That file must be absent from the damaged list,
         // although another entry now points into its block.
         f[3].offset = f[2].offset + 8;
         w.header.root_offset = leaf(w, f);
         return Findings{1,
                         {"file 06000004 starts at 0x" + hex8(f[3].offset) +
                          ", not at a block's start"},
                         {},
                         {},
                         {{"06000004", "blocks"}}};
       }},
      {"an offset past the end of the file: damage",
       [&](ArchiveWriter& w) {
         auto f = files(w);
         // A multiple of the block size but about 2 GiB in, far beyond this small archive, so the
         // finding is about the file's end and not about a block's start.
         f[3].offset = 0x7FFFFC00;
         w.header.root_offset = leaf(w, f);
         return Findings{1,
                         {"file 06000004 starts at 0x7FFFFC00, past the end of the file (" +
                          std::to_string(w.finish().size()) + " bytes)"},
                         {},
                         {},
                         {{"06000004", "blocks"}}};
       }},
      {"an offset on a directory node: the block map's damage",
       [&](ArchiveWriter& w) {
         auto f = files(w);
         // The node's offset is known once the node has been added. So it is first written with
         // sound entries, and then rewritten in the same place with the last entry pointing at the
         // node itself.
         w.header.root_offset = leaf(w, f);
         f[3].offset = w.header.root_offset;
         w.write_node_at(w.header.root_offset, [&] {
           testkit::Node node;
           node.entries = f;
           return node;
         }());
         return Findings{1, {}, {}, {}, {{"06000004", "blocks"}}};
       }},
      {"a last block whose bytes run on into the next file's: both damaged",
       [&](ArchiveWriter& w) {
         auto f = files(w);
         f[0].size = 1500;  // one block with next 0: the read runs on into 06000002's
         w.header.root_offset = leaf(w, f);
         return Findings{1, {}, {}, {}, {{"06000001", "blocks"}, {"06000002", "blocks"}}};
       }},
      {"a record that lists a key twice: a note, the last value read",
       [&](ArchiveWriter& w) {
         auto f = files(w);
         testkit::DidMapperRecord record = sample_record();
         // The sample already maps key 2 to 0x20, so the key now appears twice with different
         // values.
         record.client_ids.push_back({2, 0x30});
         f.push_back(w.add_file(0x25000001, testkit::encode_did_mapper(record)));
         w.header.root_offset = leaf(w, f);
         return Findings{0, {}, {"DidMapper 0x25000001 lists keys more than once (client_id_map "
                                 "0x00000002); the last value of each is read"}};
       }},
      {"a header whose file_size is not the file's length: a note",
       [&](ArchiveWriter& w) {
         const auto f = files(w);
         w.header.root_offset = leaf(w, f);
         w.header.file_size = 12345;
         return Findings{0, {}, {}, {"the header's file_size says 12345 bytes; the file has " +
                                     std::to_string(w.finish().size())}};
       }},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    TempDir dir;
    ArchiveWriter writer(1024);
    // Has to run before `write_to`, because it adds the files and nodes and sets the header.
    // Messages that name an offset or the file's length are put together there from what the
    // writer gives back.
    const Findings expected = row.build(writer);
    const fs::path archive = dir.path() / "a.dat";
    writer.write_to(archive);
    const auto result = run(dir, {"check", "--json", archive.string()});
    const json doc = json::parse(result.out);
    Findings found{result.status,
                   doc["directory"]["damage"].get<std::vector<std::string>>(),
                   doc["directory"]["notes"].get<std::vector<std::string>>(),
                   doc["blocks"]["notes"].get<std::vector<std::string>>()};
    // Filling a map by id makes the comparison independent of the order in which the tool lists
    // the damaged entries.
    for (const auto& one : doc["damaged"]) found.damaged[one["id"]] = one["level"];
    CHECK(found == expected);
  }
}

TEST_CASE("a directory node that cannot be read: refused, or left out with --salvage") {
  using brackwater_dat::utils::hex8;
  TempDir dir;
  testkit::ArchiveWriter writer(1024);
  std::vector<brackwater_dat::DatFileEntry> files;
  for (std::uint32_t k = 1; k <= 3; ++k) {
    files.push_back(writer.add_file(0x06000000 + k, testkit::Bytes(50, static_cast<std::uint8_t>(k))));
  }
  // The readable nodes list 06000001 and 06000002. The third file was added too, but no node that
  // can be read names it, so the counts below say 2 entries.
  testkit::Node leaf;
  leaf.entries = {files[0]};
  testkit::Node root;
  root.entries = {files[1]};
  root.branches[0] = writer.add_node(leaf);
  root.branches[1] = 0x7FFFFC00;  // where a download cut short would have had it
  writer.header.root_offset = writer.add_node(root);
  // 0x7FFFFC00 is 2147482624, and 2048 more gives the 2147484672 bytes that the truncation warning
  // quotes.
  writer.header.file_size = 0x7FFFFC00u + 2048;  // the length before the download was cut
  const fs::path archive = dir.path() / "cut.dat";
  writer.write_to(archive);
  const std::string name = archive.string();
  const std::string lost = "directory node at 0x7FFFFC00 cannot be read (IO error: failed to fill "
                           "whole buffer at 0x7FFFFC00); its entries and the nodes below it are "
                           "left out";

  const auto refused = run(dir, {"check", name});
  // Without --salvage the archive counts as one that could not be checked (2), not as one found
  // damaged (1).
  CHECK(refused.status == 2);
  const auto summary = run(dir, {"check", "-q", "--salvage", name});
  // No entry is damaged, yet the status is 1: a directory node left out is trouble enough by
  // itself.
  CHECK(summary.status == 1);
  CHECK(summary.out == "2 entries, 0 damaged, 1 directory node left out\n");
  const auto salvaged = run(dir, {"check", "--salvage", "--json", name});
  CHECK(salvaged.status == 1);
  CHECK(salvaged.err.ends_with("brackwater-dat: warning: " + name +
                               ": 1 directory node cannot be read; reading the 2 entries the "
                               "others hold\n"));
  CHECK(salvaged.err.starts_with("brackwater-dat: warning: " + name +
                                 ": truncated: the header says 2147484672 bytes, the file has "));
  const json doc = json::parse(salvaged.out);
  CHECK(doc["entries"] == 2);
  CHECK(doc["damaged"].empty());
  CHECK(doc["directory"]["damage"] == json::array({lost}));
  CHECK(doc["directory"]["left_out"] == 1);  // what the text's summary counts
  // A list or an extraction that lacks what the lost node held fails, and
  // says so last.
  const auto listed = run(dir, {"ls", "--salvage", name});
  CHECK(listed.status == 1);
  CHECK(listed.out.starts_with("06000001"));
  CHECK(listed.err.ends_with("brackwater-dat: warning: listed 2 entries, 1 directory node left out\n"));
  const auto extracted = run(dir, {"extract", "--salvage", name, "-o", (dir.path() / "out").string()});
  CHECK(extracted.status == 1);
  CHECK(extracted.out.ends_with(" to " + (dir.path() / "out").string() + ", 1 directory node left out\n"));
  // info is not given --salvage here and succeeds all the same, with the warning about the lost
  // node.
  const auto info = run(dir, {"info", name});
  CHECK(info.status == 0);
  CHECK(info.err.ends_with("reading the 2 entries the others hold\n"));
}

TEST_CASE("a full disk on standard output is one error line and status 1", "[posix]") {
  TempDir dir;
  const std::string good = good_archive(dir).string();
  // A device that can be opened but refuses each write for want of space. The tool's output cannot
  // be read back from it, so the cases expect an empty `out` and judge by the status and the error
  // line.
  const Where full{"/dev/full"};
  check_cases(
      dir, {
               {{"info", good}, 1, "", kWriteError, full},
               {{"ls", good}, 1, "", kWriteError, full},
               {{"cat", good, "06000002"}, 1, "", kWriteError, full},
               {{"did-mapper", good, "25000001"}, 1, "", kWriteError, full},
               {{"verify", good}, 1, "", kWriteError, full},
               {{"check", good}, 1, "", kWriteError, full},
               {{"extract", good, "-o", (dir.path() / "full").string()}, 1, "", kWriteError, full},
           });
}

TEST_CASE("extract, check and verify in parallel (-j 2) report exactly what -j 1 reports",
          "[concurrency]") {
  TempDir dir;
  testkit::ArchiveWriter writer(512);
  std::vector<brackwater_dat::DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // The product is taken first and stays below 4000 (299 * 13 = 3887), so the lengths rise from
    // 50 to 3937. Together they are 598,050 bytes, about 584.0 KiB; the two records bring the
    // total to the 584.1 KiB expected below.
    const Bytes content = testkit::bytes_of(std::string(50 + i * 13 % 4000, char('a' + i % 26)));
    entries.push_back(i % 2 ? writer.add_file(0x06000000 + i, testkit::compress_lrs(content), 1)
                            : writer.add_file(0x06000000 + i, content));
  }
  // Two damaged streams and two bad DID mapper records, far apart in id order.
  entries.push_back(writer.add_file(0x0A000050, testkit::from_hex("64 00 00 00 00 61"), 1));
  entries.push_back(writer.add_file(0x0A000250, testkit::from_hex("FF 00 00 00 00 62"), 1));
  testkit::DidMapperRecord first = sample_record();
  // The entry's id is 0x25000010, so the record contradicts it. extract copies such a record as it
  // is and check reports it, hence 302 files with 2 damaged there, but 304 entries with 4 damaged
  // from check.
  first.id = 0x25000077;
  entries.push_back(writer.add_file(0x25000010, testkit::encode_did_mapper(first)));
  testkit::DidMapperRecord second = sample_record();
  second.id = 0x25000099;
  entries.push_back(writer.add_file(0x25000020, testkit::encode_did_mapper(second)));
  writer.header.root_offset = writer.add_tree(entries);
  const std::string archive = (dir.path() / "many.dat").string();
  writer.write_to(archive);

  auto folder = [](const fs::path& path) {
    std::map<std::string, std::string> files;
    for (const auto& file : fs::directory_iterator(path)) {
      files[file.path().filename().string()] = slurp(file.path());
    }
    // Names mapped to contents: comparing two such maps shows at once a missing file, an extra one
    // and any byte that differs.
    return files;
  };
  const auto one = run(dir, {"extract", archive, "-o", (dir.path() / "one").string(), "-j", "1"});
  const auto one_err = one.err;
  const auto two = run(dir, {"extract", archive, "-o", (dir.path() / "two").string(), "-j", "2"});
  CHECK(one.status == 1);
  CHECK(two.status == one.status);
  CHECK(one.out ==
        "extracted 302 files (584.1 KiB) to " + (dir.path() / "one").string() + ", 2 damaged\n");
  CHECK(two.out ==
        "extracted 302 files (584.1 KiB) to " + (dir.path() / "two").string() + ", 2 damaged\n");
  // Two threads may meet the damaged entries in either order, yet the messages must come out as
  // from one thread, with 0A000050 first.
  CHECK(two.err == one_err);
  CHECK(one_err.starts_with("brackwater-dat: 0A000050: "));
  CHECK(folder(dir.path() / "two") == folder(dir.path() / "one"));
  CHECK(folder(dir.path() / "one").size() == 302);

  const auto check_one = run(dir, {"check", archive, "-j", "1"});
  const auto check_two = run(dir, {"check", archive, "--jobs", "2"});
  CHECK(check_one.status == 1);
  CHECK(check_two.out == check_one.out);
  CHECK(check_one.out.ends_with("304 entries, 4 damaged\n"));

  for (const char* jobs : {"1", "2"}) {
    INFO("-j " << jobs);
    const auto verify = run(dir, {"verify", archive, "-j", jobs});
    CHECK(verify.status == 1);
    // The first bad record in id order has to be named with either number of threads, even if
    // another thread reaches 0x25000020 sooner.
    CHECK(verify.err.starts_with("brackwater-dat: DidMapper 0x25000010 self-id mismatch\n"));
  }
}
