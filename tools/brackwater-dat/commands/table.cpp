// The tool's commands, in the order `--help` lists them.

#include "command.hpp"

namespace brackwater_tool {

std::unique_ptr<Command> make_info();
std::unique_ptr<Command> make_ls();
std::unique_ptr<Command> make_cat();
std::unique_ptr<Command> make_extract();
std::unique_ptr<Command> make_did_mapper();
std::unique_ptr<Command> make_verify();
std::unique_ptr<Command> make_check();
std::unique_ptr<Command> make_diff();
#ifdef BRACKWATER_WITH_SERVE
std::unique_ptr<Command> make_serve();
#endif
#ifdef BRACKWATER_WITH_MOUNT
std::unique_ptr<Command> make_mount();
#endif

std::span<const CommandRow> command_table() {
  static constexpr CommandRow kCommands[] = {
      {"info", "Header fields, archive kind and entry count", make_info},
      {"ls", "One line per directory entry, in id order", make_ls},
      {"cat", "A file's bytes (expanded if compressed) to stdout", make_cat, "[ARCHIVE] ID"},
      {"extract", "One file per entry, named by its hex id", make_extract},
      {"did-mapper", "A DID mapper record's four tables", make_did_mapper, "[ARCHIVE] ID"},
      {"verify", "Check that every DID mapper record decodes exactly", make_verify},
      {"check", "Read every entry strictly and list the damaged ones", make_check},
      {"diff",
       "What changed between two versions of an archive (exit 0 same, 1 different, 2 trouble)",
       make_diff, "OLD NEW"},
#ifdef BRACKWATER_WITH_SERVE
      {"serve", "Browse the archive in a web browser (local by default)", make_serve},
#endif
#ifdef BRACKWATER_WITH_MOUNT
      {"mount", "The archive as a read-only folder (FUSE; fusermount3 -u unmounts)", make_mount,
       "[ARCHIVE] MOUNTPOINT"},
#endif
  };
  return kCommands;
}

}  // namespace brackwater_tool
