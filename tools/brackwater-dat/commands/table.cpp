// The tool's commands, in the order `--help` lists them: what each takes, and
// what its manual page says besides its options.

#include "command_factories.hpp"

namespace brackwater_tool {

// Each row names its command's factory without calling it, so reading the table creates no
// command. The designated initialisers must follow the order in which CommandRow declares its
// members, and a member left out takes its default, so a new row sets just what differs. In the
// examples a tab parts the command line from its explanation and a newline ends each entry;
// adjacent literals join with nothing between them, so a space at a break must be written inside
// the quotes. The serve and mount rows, with their references to make_serve and make_mount, are
// present only when their macros are defined.
std::span<const CommandRow> command_table() {
  static constexpr CommandRow kCommands[] = {
      {
          .name = "info",
          .summary = "Header fields, archive kind and entry count",
          .make = make_info,
          .takes = Takes::Nothing,
          .salvage = Salvage::CutShort,
          .examples = "brackwater-dat info portal.dat\tthe header, the kind and the entry count\n"
                      "brackwater-dat info --json\tthe same of $BRACKWATER_PORTAL_DAT, as JSON\n",
      },
      {
          .name = "ls",
          .summary = "One line per directory entry, in id order",
          .make = make_ls,
          .takes = Takes::Selection,
          .salvage = Salvage::Damaged,
          .examples =
              "brackwater-dat ls portal.dat '25*'\tthe DID mapper records\n"
              "brackwater-dat ls -lh --sort size portal.dat -t Prefix06\tone type, largest first, "
              "with "
              "expanded sizes and times\n"
              "brackwater-dat ls portal.dat -T ids.txt\tthe ids listed in a file, one a line\n",
          .lists_only_narrowed = true,
      },
      {
          .name = "cat",
          .summary = "Files' bytes (expanded if compressed) to stdout, in id order",
          .make = make_cat,
          .takes = Takes::Choice,
          .examples =
              "brackwater-dat cat portal.dat 0A000001 > 0A000001.bin\tone file's bytes\n"
              "brackwater-dat cat portal.dat --lenient 0A000001 > part.bin\twhat can be read of a "
              "damaged file\n",
      },
      {
          .name = "extract",
          .summary = "One file per entry, named by its hex id",
          .make = make_extract,
          .takes = Takes::Selection,
          .jobs = true,
          .salvage = Salvage::Damaged,
          .also = "-o DIR",
          .examples =
              "brackwater-dat extract portal.dat -o out\tevery file into out/\n"
              "brackwater-dat extract portal.dat '25*' -o out --by-type --json-records\tthe DID "
              "mapper "
              "records into out/DidMapper/, each with its JSON\n"
              "brackwater-dat extract -q portal.dat -o out --skip-existing\tfinish an interrupted "
              "extract, with the summary only\n",
      },
      {
          .name = "did-mapper",
          .summary = "A DID mapper record's four tables",
          .make = make_did_mapper,
          .takes = Takes::OneId,
          .examples = "brackwater-dat did-mapper portal.dat 25000001\tthe tables, names quoted\n"
                      "brackwater-dat did-mapper portal.dat 25000001 --json\tthe same as JSON\n",
      },
      {
          .name = "verify",
          .summary = "The parity run: every DID mapper record, read leniently, decodes exactly",
          .make = make_verify,
          .takes = Takes::Nothing,
          .jobs = true,
          .examples = "brackwater-dat verify portal.dat\tthe parity run's summary (check gives each entry's "
                      "strict verdict)\n",
      },
      {
          .name = "check",
          .summary = "Read every entry strictly and list the damaged ones",
          .make = make_check,
          .takes = Takes::Selection,
          .jobs = true,
          .salvage = Salvage::Damaged,
          .trouble = 2,
          .examples = "brackwater-dat check portal.dat\tevery entry and the block map\n"
                      "brackwater-dat check -q portal.dat -t did-mapper\tthe DID mapper records, "
                      "the summary line only\n"
                      "brackwater-dat check -q download.dat; echo $?\t0 sound, 1 damaged, 2 not checked\n",
          .exit_status = "0 every entry and the block map are sound, 1 damage was found, 2 the "
                         "archive could not be checked: it does not open, an id or prefix "
                         "matches nothing, or a usage error.",
          .lists_only_narrowed = true,
      },
      {
          .name = "repair",
          .summary = "A new archive of every entry the check finds sound (the damaged ones listed)",
          .make = make_repair,
          .takes = Takes::Nothing,
          .jobs = true,
          .salvage = Salvage::Damaged,
          .also = "-o FILE",
          .examples = "brackwater-dat repair portal.dat -o portal-repaired.dat\tevery sound entry, "
                      "stored as it was\n"
                      "brackwater-dat repair --salvage download.dat -o whole.dat\twhat a cut "
                      "download still holds\n",
          .exit_status = "0 every entry was kept, 1 damaged entries were left out or the new "
                         "archive could not be written.",
      },
      {
          .name = "patch",
          .summary = "A new archive with files put in or removed; every other entry copied as stored",
          .make = make_patch,
          .takes = Takes::Nothing,
          .also = "-o FILE",
          .examples = "brackwater-dat patch portal.dat -o new.dat --put 0A000001=edited.bin\tone "
                      "file replaced\n"
                      "brackwater-dat patch portal.dat -o new.dat --put-from out --compress\tevery "
                      "file of an extract folder put back, compressed\n"
                      "brackwater-dat patch portal.dat -o new.dat --remove 0A000002\tone entry "
                      "left out\n",
      },
      {
          .name = "diff",
          .summary = "What changed between two versions of an archive (exit 0 same, 1 different, 2 "
                     "trouble)",
          .make = make_diff,
          .takes = Takes::TwoArchives,
          .jobs = true,
          .trouble = 2,
          .examples = "brackwater-dat diff old.dat new.dat\tevery id that changed\n"
                      "brackwater-dat diff --stat old.dat new.dat -t did-mapper\tcounts per type "
                      "and change\n"
                      "brackwater-dat diff -q old.dat new.dat && echo same\tthe status alone\n",
          .exit_status =
              "0 the archives hold the same (an id damaged alike on both sides is the same, with "
              "a warning), 1 they differ (an id whose bytes or verdict differ, or that is damaged "
              "on one side only), 2 trouble: an archive that does not open, a usage error, an id "
              "or prefix that matches nothing.",
      },
#ifdef BRACKWATER_WITH_SERVE
      {
          .name = "serve",
          .summary = "Browse the archive, or several, in a web browser (local by default)",
          .make = make_serve,
          .takes = Takes::Archives,
          .salvage = Salvage::Damaged,
          .examples =
              "brackwater-dat serve portal.dat\tthe browser page at http://127.0.0.1:PORT/\n"
              "brackwater-dat serve portal.dat --port 8080 --bind localhost\ta fixed port\n"
              "brackwater-dat serve ~/client\tevery archive of a client's folder, a page each\n",
          .exit_status = "0 after Ctrl-C or SIGTERM, 1 when the archive does not open or the "
                         "address cannot be "
                         "listened on, 2 on a usage error.",
      },
#endif
#ifdef BRACKWATER_WITH_MOUNT
      {
          .name = "mount",
          .summary = "The archive, or several, as a read-only folder (FUSE; fusermount3 -u unmounts)",
          .make = make_mount,
          .takes = Takes::ArchivesThenMountPoint,
          .salvage = Salvage::Damaged,
          .examples =
              "brackwater-dat mount portal.dat /tmp/portal\ta folder per type under /tmp/portal\n"
              "fusermount3 -u /tmp/portal\tunmount it\n",
      },
#endif
      {
          .name = "completions",
          .summary = "A completion script for bash, zsh or fish, to stdout",
          .make = make_completions,
          .takes = Takes::Word,
          .word = "bash|zsh|fish",
          .word_name = "SHELL",
          .word_help = "the shell the script is for",
          .examples =
              "brackwater-dat completions bash > ~/.local/share/bash-completion/completions/"
              "brackwater-dat\tcompletion in bash for this user\n",
      },
  };
  // The span refers to the array itself, which is static and therefore outlives the call; as an
  // ordinary local it would leave the caller with a dangling view. The length comes from the
  // array's type, so a new row needs no count or end marker: 11 rows with neither macro defined,
  // 12 with one, 13 with both. Positions after diff shift with those macros, so a row is better
  // found by its name than by a fixed index.
  return kCommands;
}

}  // namespace brackwater_tool
