/*
 * The search for the portal archive is tested in two layers. The choice between a given path and a
 * default candidate is checked directly with paths the test supplies, and the public lookup is
 * checked through the real environment variable. Both variable and working directory belong to the
 * whole process, so scope guards change them and put them back on exit, even when a REQUIRE ends
 * the test early.
 */
#include <cstdlib>
#include <optional>

#include "../../src/portal_path.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using brackwater_dat::utils::detail::choose_portal_dat_path;
using brackwater_dat::utils::detail::path_of_utf8;

namespace {

// Sets or unsets an environment variable for one scope, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before the variable changes, since a later setenv may
    // invalidate the pointer getenv returned. A null pointer leaves old_ empty, and the destructor
    // then unsets the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  ~ScopedEnv() { set(name_, old_); }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value->c_str() : "");  // "" removes it
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  // Held as a bare pointer and used again in the destructor, so the name must outlive this object;
  // a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working directory for one scope, then puts it back.
class ScopedCwd {
 public:
  // old_ is initialised before the body runs, so it records the directory that was current before
  // the change.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST_CASE("the portal archive path comes from the variable, else the default candidate") {
  test::TempDir dir;
  test::write_file(dir / "portal.dat", {1, 2, 3});
  fs::create_directory(dir / "folder");
  test::write_file(dir / "default.dat", {});
  // Lets the relative names in the table resolve inside the temporary directory. Declared after
  // dir, it is destroyed first, so the process has left that directory by the time dir is
  // destroyed.
  const ScopedCwd in_dir(dir.path());

  const fs::path existing_default = dir / "default.dat";
  const fs::path missing_default = dir / "no-default.dat";
  const std::string file = (dir / "portal.dat").string();

  struct Case {
    const char* name;
    std::optional<std::string> env;
    fs::path default_candidate;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"existing file wins over an existing default", file, existing_default, fs::path(file)},
      {"relative path comes back as given", std::string("portal.dat"), existing_default,
       fs::path("portal.dat")},
      {"a directory counts as existing", std::string("folder"), missing_default,
       fs::path("folder")},
      {"empty falls back", std::string(""), existing_default, existing_default},
      {"missing falls back", std::string("nowhere.dat"), existing_default, existing_default},
      {"not UTF-8 is treated as unset", std::string("portal\xFF.dat"), existing_default,
       existing_default},
      {"unset, default exists", std::nullopt, existing_default, existing_default},
      {"unset, no default", std::nullopt, missing_default, std::nullopt},
      {"missing, no default", std::string("nowhere.dat"), missing_default, std::nullopt},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // A null pointer stands for an unset variable, the same form in which getenv reports one.
    CHECK(choose_portal_dat_path(path_of_utf8(c.env ? c.env->c_str() : nullptr),
                                 c.default_candidate) == c.expected);
  }

  // In the table no file has the non-UTF-8 name, so falling back there could also be put down to a
  // missing file. Here the file exists, which leaves the encoding as the only ground for refusing
  // it.
  SECTION("a non-UTF-8 name that exists is still not used") {
    test::write_file(dir / "portal\xFF.dat", {});
    CHECK(path_of_utf8("portal\xFF.dat") == std::nullopt);
    CHECK(choose_portal_dat_path(path_of_utf8("portal\xFF.dat"), missing_default) == std::nullopt);
  }
}

// The link's own path is returned, not its target's. A link whose target is gone counts as
// missing, so the default is taken.
TEST_CASE("a symbolic link counts when what it names exists", "[posix]") {
  test::TempDir dir;
  test::write_file(dir / "portal.dat", {1, 2, 3});
  test::write_file(dir / "default.dat", {});
  fs::create_symlink(dir / "portal.dat", dir / "link.dat");
  fs::create_symlink(dir / "gone.dat", dir / "dangling.dat");
  CHECK(choose_portal_dat_path(dir / "link.dat", dir / "none.dat") == dir / "link.dat");
  CHECK(choose_portal_dat_path(dir / "dangling.dat", dir / "default.dat") == dir / "default.dat");
}

#ifdef _WIN32
TEST_CASE(
    "on Windows: a non-ASCII path opens, the variable is UTF-16, an unpaired surrogate is unset") {
  using brackwater_dat::utils::detail::path_of_utf16;
  test::TempDir dir;
  const fs::path archive = dir.path() / L"\u00e4rchiv" / "portal.dat";
  fs::create_directory(archive.parent_path());
  testkit::ArchiveWriter writer(1024);
  // An empty root node is enough, because only opening the archive through a non-ASCII path is at
  // stake.
  writer.header.root_offset = writer.add_node({});
  writer.write_to(archive);
  CHECK(brackwater_dat::DatDatabase::open(archive).has_value());
  // The literal is split because a hex escape takes in every hex digit after it: the b would
  // otherwise become part of the surrogate's number.
  CHECK(path_of_utf16(L"a\xD800"
                      L"b") == std::nullopt);
  CHECK(path_of_utf16(L"\xDC00") == std::nullopt);
  CHECK(path_of_utf16(L"x\xD83D") == std::nullopt);
  // A high surrogate followed by a low one is valid UTF-16, here the single character U+1F600, so
  // the path is accepted unchanged.
  CHECK(path_of_utf16(L"\xD83D\xDE00.dat") == fs::path(L"\xD83D\xDE00.dat"));

  ::_wputenv_s(L"BRACKWATER_PORTAL_DAT", archive.c_str());
  CHECK(brackwater_dat::utils::get_portal_dat_path() == archive);
  const std::wstring unpaired = archive.wstring() + L"\xD800";
  ::_wputenv_s(L"BRACKWATER_PORTAL_DAT", unpaired.c_str());
  // The expected value is computed with no path given, so the check holds whether or not the
  // default archive exists on the machine running it.
  CHECK(brackwater_dat::utils::get_portal_dat_path() ==
        brackwater_dat::utils::detail::choose_portal_dat_path(
            std::nullopt, brackwater_dat::utils::default_portal_dat_path()));
  ::_wputenv_s(L"BRACKWATER_PORTAL_DAT", L"");
}
#endif

TEST_CASE("get_portal_dat_path reads BRACKWATER_PORTAL_DAT") {
  test::TempDir dir;
  // The file has to exist, though it may be empty: a variable that names a missing file would send
  // the lookup to the default.
  test::write_file(dir / "portal.dat", {});
  const std::string path = (dir / "portal.dat").string();
  const ScopedEnv env("BRACKWATER_PORTAL_DAT", path);
  CHECK(brackwater_dat::utils::get_portal_dat_path() == fs::path(path));
}

TEST_CASE(
    "the default candidate is the library's source directory joined with ../../dats/portal.dat") {
  // The generic form uses forward slashes on every platform, so one suffix serves for Windows too.
  const std::string candidate = brackwater_dat::utils::default_portal_dat_path().generic_string();
  const std::string joined = "/../../dats/portal.dat";
  REQUIRE(candidate.ends_with(joined));
  // The REQUIRE above keeps this subtraction from going below zero. The suffix starts with a
  // slash, so what remains has no trailing one and filename() gives the last directory's name.
  const fs::path source_dir = candidate.substr(0, candidate.size() - joined.size());
  CHECK(source_dir.is_absolute());
  CHECK(source_dir.filename() == "brackwater-dat");
  CHECK(fs::exists(source_dir / "include" / "brackwater_dat" / "utils.hpp"));
}
