/*
 * Assembles the manual page as one string of roff source, from top to bottom. The command table
 * gives the order, operands, examples and exit statuses, while the configured CLI app gives the
 * descriptions and options. Text from either passes through one escaping helper; the fixed
 * paragraphs are already roff and are appended as they stand.
 */
#include <CLI/CLI.hpp>

#include "manual.hpp"

#include "brackwater_dat/utils.hpp"
#include "command.hpp"
#include "output.hpp"

namespace brackwater_tool {
namespace {

// Text as roff prints it: backslashes and hyphens escaped, and no line that
// starts with a control character.
std::string roff(std::string_view text) {
  // Starts as if at the beginning of a line, so text placed after a request may get a \& it does
  // not need; that prints as nothing.
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // The zero-width \& hides the dot or quote from roff, which would otherwise read a line such
    // as ".dat files" as a request and drop it from the page.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Appends one .TP paragraph per option: names in bold, the value's name in italics, then the
// description. Positionals are skipped because the usage line shows them, and an empty group marks
// an option as hidden.
void options_of(std::string& page, const CLI::App& sub) {
  for (const CLI::Option* option : sub.get_options()) {
    // Every command takes --help; the page says so once.
    if (option->get_positional() || option->get_group().empty() || option->check_lname("help")) {
      continue;
    }
    std::string name = option->get_name(false, true);
    for (std::size_t at = 0; (at = name.find(',', at)) != std::string::npos;) {
      // "-o,--out" becomes "-o, --out". Moving on by two passes the comma just written, which the
      // search would otherwise find again without end.
      name.replace(at, 1, ", ");
      at += 2;
    }
    page += ".TP\n\\fB" + roff(name) + "\\fR";
    // A flag takes no value, so it has type size 0 and gets no value name.
    if (option->get_type_size() != 0 && !option->get_type_name().empty()) {
      page += " \\fI" + roff(option->get_type_name()) + "\\fR";
    }
    page += "\n" + roff(option->get_description()) + "\n";
  }
}

// Takes one example a line, the command and its explanation parted by a tab. The tab is required:
// without it the whole line would serve as both parts.
void examples_of(std::string& page, std::string_view examples) {
  if (examples.empty()) return;
  page += ".PP\nExamples:\n";
  while (!examples.empty()) {
    const auto end = examples.find('\n');
    const std::string_view line = examples.substr(0, end);
    // The last line may lack its newline; the view is then emptied, which ends the loop.
    examples = end == std::string_view::npos ? std::string_view{} : examples.substr(end + 1);
    const auto tab = line.find('\t');
    page += ".TP\n.B " + roff(line.substr(0, tab)) + "\n" + roff(line.substr(tab + 1)) + "\n";
  }
}

}  // namespace

std::string manual_page(const CLI::App& app, std::string_view version) {
  std::string page;
  page += ".TH BRACKWATER\\-DAT 1 \"\" \"brackwater\\-dat " + std::string(version) +
          "\" \"User Commands\"\n";
  page += ".SH NAME\nbrackwater\\-dat \\- look inside the DAT archives of the game client\n";
  page += ".SH SYNOPSIS\n";
  for (const CommandRow& row : command_table()) {
    page += ".B brackwater\\-dat " + roff(row.name) + "\n[\\fIOPTIONS\\fR] " +
            roff(row.operands()) + "\n.br\n";
  }
  page += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n";
  // Not passed through roff(), so this text carries its own escapes, and a hyphen or backslash
  // added here must be written in roff form.
  page +=
      ".PP\nID is a file id in hexadecimal, 0x optional (25000001, 0x25000001). Where a "
      "command takes several, PREFIX chooses every id that starts with its digits (25*, "
      "or 25\\[u2026]); -t NAME chooses a type and -T FILE the ids listed one a line in "
      "FILE (- for standard input), each as often as wanted. The archive comes first, and "
      "is the word that is no id (write ./cafe for an archive named like one). An id or "
      "prefix that matches no entry is an error that names it.\n";
  page += ".SH COMMANDS\n";
  for (const CommandRow& row : command_table()) {
    // CLI11 throws when no subcommand has this name, so each row of the table must be registered
    // in `app` before the page is made.
    const CLI::App* sub = app.get_subcommand(std::string(row.name));
    page += ".SS \"" + roff(row.name) + " " + roff(row.operands()) + "\"\n";
    // The period is added here, so a command's description should come without one.
    page += roff(sub->get_description()) + ".\n";
    options_of(page, *sub);
    examples_of(page, row.examples);
    if (!row.exit_status.empty()) page += ".PP\nExit status: " + roff(row.exit_status) + "\n";
  }
  page += ".PP\nEvery command takes \\fB\\-\\-help\\fR for its own options.\n";
  page +=
      ".SH \"EXIT STATUS\"\n"
      "0 when everything asked for was done and every entry looked at is sound; 1 when an "
      "entry is damaged, an id or prefix matches nothing, the archive does not open or a "
      "write fails; 2 on a usage error; 130 or 143 when Ctrl\\-C or SIGTERM stopped an "
      "extract. diff and serve have their own, above.\n";
  page +=
      ".SH ENVIRONMENT\n.TP\n.B BRACKWATER_PORTAL_DAT\nThe archive used when none is "
      "given, when it names something that exists.\n";
  page +=
      ".SH FILES\n.TP\n.I portal.dat\nThe archive used when none is given and "
      "BRACKWATER_PORTAL_DAT is unset: in the working directory, else dats/portal.dat under "
      "the source tree the tool was built from.\n";
  page += ".SH \"SEE ALSO\"\n.BR fusermount3 (1)\n";
  return page;
}

}  // namespace brackwater_tool
