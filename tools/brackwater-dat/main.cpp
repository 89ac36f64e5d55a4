// brackwater-dat: look inside a DAT archive from the command line.

#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.hpp"
#include "common.hpp"

namespace {

constexpr int kUsageError = 2;

struct Arguments {
  std::vector<std::string> positional;
  std::string out;
  std::optional<std::string> type;
  bool json = false;
  bool force = false;
};

// Splits "[ARCHIVE] ID": the archive is optional, so one word is the id.
struct ArchiveAndId {
  std::filesystem::path archive;
  std::uint32_t id;
};

std::optional<std::filesystem::path> default_archive() {
  return brackwater_dat::utils::get_portal_dat_path();
}

std::optional<std::filesystem::path> archive_from(const std::vector<std::string>& words) {
  if (!words.empty()) return std::filesystem::path(words.front());
  return default_archive();
}

int no_archive() {
  return brackwater_tool::fail(
      "no archive given, and portal.dat not found (set BRACKWATER_PORTAL_DAT or pass ARCHIVE)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Look inside a DAT archive: its header, its files and its DID mapper records.\n"
      "ARCHIVE defaults to BRACKWATER_PORTAL_DAT, else dats/portal.dat; IDs are hex."};
  app.require_subcommand(1);
  Arguments args;

  auto archive_arg = [&](CLI::App* sub) {
    sub->add_option("ARCHIVE", args.positional, "archive file")->expected(0, 1);
  };
  auto archive_and_id_args = [&](CLI::App* sub) {
    sub->add_option("ARCHIVE ID", args.positional, "[ARCHIVE] ID")->expected(1, 2)->required();
  };
  auto json_flag = [&](CLI::App* sub) { sub->add_flag("--json", args.json, "JSON output"); };

  auto* info = app.add_subcommand("info", "Header fields, archive kind and entry count");
  archive_arg(info);
  json_flag(info);

  auto* ls = app.add_subcommand("ls", "One line per directory entry, in id order");
  archive_arg(ls);
  ls->add_option("--type", args.type, "only entries of this type (e.g. did-mapper, Prefix06)");
  json_flag(ls);

  auto* cat = app.add_subcommand("cat", "A file's bytes (expanded if compressed) to stdout");
  archive_and_id_args(cat);
  cat->add_flag("--force", args.force, "write binary data to a terminal too");

  auto* extract = app.add_subcommand("extract", "One file per entry, named by its hex id");
  archive_arg(extract);
  extract->add_option("--out", args.out, "output directory")->required();
  extract->add_option("--type", args.type, "only entries of this type");
  extract->add_flag("--force", args.force, "overwrite existing files");

  auto* did_mapper = app.add_subcommand("did-mapper", "A DID mapper record's four tables");
  archive_and_id_args(did_mapper);
  json_flag(did_mapper);

  auto* verify = app.add_subcommand("verify", "Check that every DID mapper record decodes exactly");
  archive_arg(verify);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsageError;
  }

  auto archive_and_id = [&]() -> std::optional<ArchiveAndId> {
    const auto& words = args.positional;
    const auto id = brackwater_tool::parse_id(words.back());
    if (!id) {
      std::cerr << "brackwater-dat: '" << words.back() << "' is not a file id (hexadecimal, "
                << "up to 8 digits, optional 0x)\n";
      return std::nullopt;
    }
    auto archive =
        words.size() == 2 ? std::optional(std::filesystem::path(words[0])) : default_archive();
    if (!archive) return ArchiveAndId{{}, *id};
    return ArchiveAndId{*archive, *id};
  };

  if (cat->parsed() || did_mapper->parsed()) {
    const auto target = archive_and_id();
    if (!target) return kUsageError;
    if (target->archive.empty()) return no_archive();
    return cat->parsed() ? brackwater_tool::cat(target->archive, target->id, args.force)
                         : brackwater_tool::did_mapper(target->archive, target->id, args.json);
  }
  const auto archive = archive_from(args.positional);
  if (!archive) return no_archive();
  if (info->parsed()) return brackwater_tool::info(*archive, args.json);
  if (ls->parsed()) return brackwater_tool::ls(*archive, {args.type, args.json});
  if (extract->parsed()) return brackwater_tool::extract(*archive, args.out, args.type, args.force);
  return brackwater_tool::verify(*archive);
}
