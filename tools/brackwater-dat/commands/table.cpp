// The tool's commands, in the order `--help` lists them: what each takes, and
// what its manual page says besides its options.

#include "command_factories.hpp"

namespace brackwater_tool {

std::span<const CommandRow> command_table() {
  static constexpr CommandRow kCommands[] = {
      {"info",
       "Header fields, archive kind and entry count",
       make_info,
       Takes::Nothing,
       false,
       1,
       {},
       {},
       "brackwater-dat info portal.dat\tthe header, the kind and the entry count\n"
       "brackwater-dat info --json\tthe same of $BRACKWATER_PORTAL_DAT, as JSON\n"},
      {"ls",
       "One line per directory entry, in id order",
       make_ls,
       Takes::Selection,
       false,
       1,
       {},
       {},
       "brackwater-dat ls portal.dat '25*'\tthe DID mapper records\n"
       "brackwater-dat ls -lh --sort size portal.dat -t Prefix06\tone type, largest first, with "
       "expanded sizes and times\n"
       "brackwater-dat ls portal.dat -T ids.txt\tthe ids listed in a file, one a line\n"},
      {"cat",
       "Files' bytes (expanded if compressed) to stdout, in id order",
       make_cat,
       Takes::Choice,
       false,
       1,
       {},
       {},
       "brackwater-dat cat portal.dat 0A000001 > 0A000001.bin\tone file's bytes\n"
       "brackwater-dat cat portal.dat --lenient 0A000001 > part.bin\twhat can be read of a "
       "damaged file\n"},
      {"extract",
       "One file per entry, named by its hex id",
       make_extract,
       Takes::Selection,
       true,
       1,
       {},
       "-o DIR",
       "brackwater-dat extract portal.dat -o out\tevery file into out/\n"
       "brackwater-dat extract portal.dat '25*' -o out --by-type --json-records\tthe DID mapper "
       "records into out/DidMapper/, each with its JSON\n"
       "brackwater-dat extract -q portal.dat -o out --skip-existing\tfinish an interrupted "
       "extract, with the summary only\n"},
      {"did-mapper",
       "A DID mapper record's four tables",
       make_did_mapper,
       Takes::OneId,
       false,
       1,
       {},
       {},
       "brackwater-dat did-mapper portal.dat 25000001\tthe tables, names quoted\n"
       "brackwater-dat did-mapper portal.dat 25000001 --json\tthe same as JSON\n"},
      {"verify",
       "Check that every DID mapper record decodes exactly",
       make_verify,
       Takes::Nothing,
       true,
       1,
       {},
       {},
       "brackwater-dat verify portal.dat\tthe parity run's summary\n"},
      {"check",
       "Read every entry strictly and list the damaged ones",
       make_check,
       Takes::Selection,
       true,
       1,
       {},
       {},
       "brackwater-dat check portal.dat\tevery entry and the block map\n"
       "brackwater-dat check -q portal.dat -t did-mapper\tthe DID mapper records, the summary "
       "line only\n"},
      {"diff",
       "What changed between two versions of an archive (exit 0 same, 1 different, 2 trouble)",
       make_diff,
       Takes::TwoArchives,
       true,
       2,
       {},
       {},
       "brackwater-dat diff old.dat new.dat\tevery id that changed\n"
       "brackwater-dat diff --stat old.dat new.dat -t did-mapper\tcounts per type and change\n"
       "brackwater-dat diff -q old.dat new.dat && echo same\tthe status alone\n",
       "0 the archives hold the same, 1 they differ, 2 trouble: an archive that does not open, a "
       "usage error, an id or prefix that matches nothing, or damage on either side (unless "
       "--lenient)."},
#ifdef BRACKWATER_WITH_SERVE
      {"serve",
       "Browse the archive in a web browser (local by default)",
       make_serve,
       Takes::Nothing,
       false,
       1,
       {},
       {},
       "brackwater-dat serve portal.dat\tthe browser page at http://127.0.0.1:PORT/\n"
       "brackwater-dat serve portal.dat --port 8080 --bind localhost\ta fixed port\n",
       "0 after Ctrl-C or SIGTERM, 1 when the archive does not open or the address cannot be "
       "listened on, 2 on a usage error."},
#endif
#ifdef BRACKWATER_WITH_MOUNT
      {"mount",
       "The archive as a read-only folder (FUSE; fusermount3 -u unmounts)",
       make_mount,
       Takes::MountPoint,
       false,
       1,
       {},
       {},
       "brackwater-dat mount portal.dat /tmp/portal\ta folder per type under /tmp/portal\n"
       "fusermount3 -u /tmp/portal\tunmount it\n"},
#endif
      {"completions",
       "A completion script for bash, zsh or fish, to stdout",
       make_completions,
       Takes::Word,
       false,
       1,
       "bash|zsh|fish",
       {},
       "brackwater-dat completions bash > ~/.local/share/bash-completion/completions/"
       "brackwater-dat\tcompletion in bash for this user\n"},
  };
  return kCommands;
}

}  // namespace brackwater_tool
