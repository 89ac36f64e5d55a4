// brackwater-dat: look inside a DAT archive from the command line.

#include <CLI/CLI.hpp>
#include <iostream>

#include "archive.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "parallel.hpp"

namespace {

using namespace brackwater_tool;

constexpr int kUsageError = 2;

struct Arguments {
  std::vector<std::string> positional;
  std::string out;
  std::optional<std::string> type;
  bool json = false;
  bool force = false;
  bool lenient = false;
  bool long_form = false;
  bool skip_existing = false;
  unsigned jobs = hardware_jobs();
  unsigned port = 0;
  std::string bind = "127.0.0.1";
};

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word that is not an option must name a subcommand; say which one
// was probably meant when it does not.
std::optional<int> unknown_subcommand(int argc, char** argv, const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
    const auto nearest =
        std::min_element(names.begin(), names.end(), [&](const auto& a, const auto& b) {
          return edit_distance(word, a) < edit_distance(word, b);
        });
    std::string message = "'" + escape_controls(word) + "' is not a subcommand";
    if (edit_distance(word, *nearest) <= std::max<std::size_t>(2, word.size() / 2)) {
      message += "; did you mean '" + *nearest + "'?";
    } else {
      message += "; see 'brackwater-dat --help'";
    }
    fail(message);
    return kUsageError;
  }
  return std::nullopt;
}

// "cat [ARCHIVE] ID": CLI11 cannot say that the first of two positionals is optional.
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_name() == "cat" || app->get_name() == "did-mapper") {
      return "Usage: " + name + " [OPTIONS] [ARCHIVE] ID\n";
    }
    return CLI::Formatter::make_usage(app, std::move(name));
  }
};

int no_archive() {
  return fail(
      "no archive given, and none found (set BRACKWATER_PORTAL_DAT, put portal.dat in the "
      "working directory, or pass ARCHIVE)");
}

}  // namespace

int main(int argc, char** raw_argv) {
  // The words as UTF-8 on every platform; `argv` points into them.
  std::vector<std::string> words = brackwater_tool::utf8_arguments(argc, raw_argv);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();
  CLI::App app{
      "Look inside a DAT archive: its header, its files and its DID mapper records.\n"
      "ARCHIVE defaults to $BRACKWATER_PORTAL_DAT, else portal.dat in the working directory,\n"
      "else " +
      printable(brackwater_dat::utils::default_portal_dat_path()) +
      ".\n"
      "IDs are hexadecimal, 0x optional. Reads are strict: damaged data is an error."};
  app.set_version_flag("--version", "brackwater-dat " BRACKWATER_VERSION);
  app.formatter(std::make_shared<Formatter>());
  app.require_subcommand(0, 1);
  // Options start with "-" everywhere; on Windows "/data/portal.dat" is a path.
  app.allow_windows_style_options(false);
  Arguments args;

  auto archive_arg = [&](CLI::App* sub) {
    sub->add_option("ARCHIVE", args.positional, "archive file")->expected(0, 1);
  };
  auto archive_and_id_args = [&](CLI::App* sub) {
    sub->add_option("ID", args.positional, "the file id, after an optional ARCHIVE")
        ->expected(0, 2);
  };
  auto json_flag = [&](CLI::App* sub) { sub->add_flag("--json", args.json, "JSON output"); };
  auto jobs_option = [&](CLI::App* sub) {
    sub->add_option("-j,--jobs", args.jobs, "threads to use (default: one per hardware thread)")
        ->check(CLI::PositiveNumber);
  };
  auto type_option = [&](CLI::App* sub) {
    sub->add_option("-t,--type", args.type,
                    "only entries of this type (e.g. did-mapper, Prefix06)");
  };

  auto* info = app.add_subcommand("info", "Header fields, archive kind and entry count");
  archive_arg(info);
  json_flag(info);

  auto* ls = app.add_subcommand("ls", "One line per directory entry, in id order");
  archive_arg(ls);
  type_option(ls);
  ls->add_flag("-l,--long", args.long_form, "also the expanded size of compressed entries");
  json_flag(ls);

  auto* cat = app.add_subcommand("cat", "A file's bytes (expanded if compressed) to stdout");

  archive_and_id_args(cat);
  cat->add_flag("-f,--force", args.force, "write binary data to a terminal too");
  cat->add_flag("--lenient", args.lenient,
                "write what can be read of a damaged file (still warns and exits 1)");

  auto* extract = app.add_subcommand("extract", "One file per entry, named by its hex id");
  archive_arg(extract);
  extract->add_option("-o,--out", args.out, "output folder (made if missing)")->required();
  type_option(extract);
  auto* force = extract->add_flag("-f,--force", args.force, "replace existing files");
  extract->add_flag("--skip-existing", args.skip_existing, "keep existing files and go on")
      ->excludes(force);
  extract->add_flag("--lenient", args.lenient, "write what can be read of damaged entries");
  jobs_option(extract);

  auto* did_mapper = app.add_subcommand("did-mapper", "A DID mapper record's four tables");

  archive_and_id_args(did_mapper);
  json_flag(did_mapper);

  auto* verify = app.add_subcommand("verify", "Check that every DID mapper record decodes exactly");
  archive_arg(verify);
  jobs_option(verify);

  auto* check = app.add_subcommand("check", "Read every entry strictly and list the damaged ones");
  archive_arg(check);
  json_flag(check);
  jobs_option(check);

#ifdef BRACKWATER_WITH_SERVE
  auto* serve =
      app.add_subcommand("serve", "Browse the archive in a web browser (local by default)");
  archive_arg(serve);
  serve->add_option("--port", args.port, "port to listen on (default: any free port)")
      ->check(CLI::Range(0, 65535));
  serve->add_option("--bind", args.bind, "address to listen on (default 127.0.0.1)");
#endif

  if (const auto status = unknown_subcommand(argc, argv, app)) return *status;
  // Words after "--" are positionals whatever they look like ("ls -- -x.dat");
  // they are kept away from the parser and appended after it.
  std::vector<std::string> after_dashes;
  if (const auto dashes = std::find(argv + 1, argv + argc, std::string_view("--"));
      dashes != argv + argc) {
    after_dashes.assign(dashes + 1, argv + argc);
    argc = static_cast<int>(dashes - argv);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsageError;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return kUsageError;
  }

  args.positional.insert(args.positional.end(), after_dashes.begin(), after_dashes.end());
  const bool takes_id = cat->parsed() || did_mapper->parsed();
  const std::size_t most = takes_id ? 2 : 1;
  if (args.positional.size() > most || (takes_id && args.positional.empty())) {
    const CLI::App* sub = app.get_subcommands().front();
    fail(takes_id ? "usage: brackwater-dat " + sub->get_name() + " [OPTIONS] [ARCHIVE] ID"
                  : "usage: brackwater-dat " + sub->get_name() + " [OPTIONS] [ARCHIVE]");
    return kUsageError;
  }

  std::optional<brackwater_dat::DatFileType> type;
  if (args.type) {
    type = parse_type(*args.type);
    if (!type) {
      fail("unknown file type '" + escape_controls(*args.type) + "'; valid types: " + type_names());
      return kUsageError;
    }
  }

  Output out;
  if (takes_id) {
    const auto& given = args.positional;
    const auto id = parse_id(given.back());
    if (!id) {
      fail("'" + escape_controls(given.back()) +
           "' is not a file id (hexadecimal, up to 8 digits, optional 0x)");
      return kUsageError;
    }
    const auto archive =
        given.size() == 2 ? std::optional(path_of_argument(given[0])) : default_archive();
    if (!archive) return no_archive();
    if (did_mapper->parsed())
      return out.finish(brackwater_tool::did_mapper(out, *archive, *id, args.json));
    if (!args.force && is_terminal(kStandardOutput)) {
      return fail("refusing to write binary data to a terminal (redirect it, or use --force)");
    }
    brackwater_tool::set_binary_stdout();
    return out.finish(brackwater_tool::cat(out, *archive, *id, args.lenient));
  }

  const auto archive = args.positional.empty()
                           ? default_archive()
                           : std::optional(path_of_argument(args.positional[0]));
  if (!archive) return no_archive();
  int status;
  if (info->parsed()) {
    status = brackwater_tool::info(out, *archive, args.json);
  } else if (ls->parsed()) {
    status = brackwater_tool::ls(out, *archive, {type, args.json, args.long_form});
  } else if (extract->parsed()) {
    status = brackwater_tool::extract(out, *archive,
                                      {path_of_argument(args.out), type, args.force,
                                       args.skip_existing, args.lenient, args.jobs});
#ifdef BRACKWATER_WITH_SERVE
  } else if (serve->parsed()) {
    status = brackwater_tool::serve(out, *archive, {args.port, args.bind});
#endif
  } else if (check->parsed()) {
    status = brackwater_tool::check(out, *archive, args.json, args.jobs);
  } else {
    status = brackwater_tool::verify(out, *archive, args.jobs);
  }
  return out.finish(status);
}
