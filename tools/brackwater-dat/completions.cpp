/*
 * Builds a shell completion script as one string from the tool's own command table and its CLI11
 * options. Each generator walks `command_table()`, gathers the options of the matching subcommand
 * with `flags_of`, and turns each option's type name into shell text through `offer_of` and
 * `offer_text`. Commands, options and word lists are fixed when the script is written, but file
 * types are not: the script runs `completions types` at completion time, which comes back to
 * `completion_script`. The generators share these helpers and differ mainly in layout and quoting.
 */
#include <CLI/CLI.hpp>

#include "completions.hpp"

#include <vector>

#include "command.hpp"

namespace brackwater_tool {
namespace {

// One option of a command, as a shell sees it.
struct Flag {
  std::vector<std::string> names;  // "-t", "--type"
  std::string takes;               // the type name; empty for a flag
  std::string description;
  // Only the zsh writer reads this, to decide whether an option is offered again once it has been
  // given.
  bool repeatable = false;
};

// Keeps the order in which CLI11 holds the options, and within an option puts the short names
// before the long ones, with their dashes restored.
std::vector<Flag> flags_of(const CLI::App& sub) {
  std::vector<Flag> out;
  for (const CLI::Option* option : sub.get_options()) {
    // Positionals are completed as operands by the generators, and CLI11 leaves an option with an
    // empty group out of its help, so it stays out of the completions too.
    if (option->get_positional() || option->get_group().empty()) continue;
    Flag flag;
    for (const std::string& s : option->get_snames()) flag.names.push_back("-" + s);
    for (const std::string& l : option->get_lnames()) flag.names.push_back("--" + l);
    // An empty `takes` is what the generators test to write an option without any value
    // completion.
    if (option->get_type_size() != 0) flag.takes = option->get_type_name();
    flag.description = option->get_description();
    // A list (-t, -T): given as often as wanted.
    flag.repeatable = option->get_items_expected_max() > 1;
    out.push_back(std::move(flag));
  }
  return out;
}

// What a value's type name asks the shell to offer.
enum class Offer { Nothing, Types, Files, Folders, Words };
// The three names must match in full, so a type name of "FILE|DIR" is not a path but a choice
// between the words FILE and DIR. Any other name without a bar gives Nothing.
Offer offer_of(std::string_view takes) {
  if (takes == "NAME") return Offer::Types;
  if (takes == "FILE") return Offer::Files;
  if (takes == "DIR") return Offer::Folders;
  if (takes.find('|') != std::string_view::npos) return Offer::Words;
  return Offer::Nothing;
}

// "bash|zsh|fish" becomes "bash zsh fish". The shells split the result at spaces, so a single
// choice cannot contain one.
std::string words_of(std::string_view takes) {
  std::string out(takes);
  for (char& c : out) c = c == '|' ? ' ' : c;
  return out;
}

// How each shell offers a value of each kind; "%s" stands for the words.
struct Offers {
  std::string_view types, files, folders, words, nothing;
};
// The "@" entries are markers that the generated `case $offer` tells apart from a plain word list.
// "@nothing" is not empty on purpose: an empty offer means the previous word takes no value, and
// the script would go on to offer options or operands.
constexpr Offers kBashOffers{"@types", "@files", "@folders", "%s", "@nothing"};
constexpr Offers kZshOffers{"_brackwater_dat_types", "_files", "_files -/", "(%s)", ""};
// These are appended to a `complete` line, hence the leading spaces. Fish does not run a bare
// "(...)" inside double quotes, so the type and folder functions run when the user completes, not
// when the script is loaded.
constexpr Offers kFishOffers{" -x -a \"(__brackwater_dat_types)\"", " -r -F",
                             " -x -a \"(__fish_complete_directories)\"", " -x -a \"%s\"", " -x"};

std::string offer_text(const Offers& offers, std::string_view takes) {
  switch (offer_of(takes)) {
    case Offer::Types:
      return std::string(offers.types);
    case Offer::Files:
      return std::string(offers.files);
    case Offer::Folders:
      return std::string(offers.folders);
    case Offer::Words: {
      std::string text(offers.words);
      // Each `words` template must contain "%s": without it `find` gives npos and `replace`
      // throws. With the zsh template, "a|b" becomes "(a b)".
      return text.replace(text.find("%s"), 2, words_of(takes));
    }
    case Offer::Nothing:
      break;
  }
  return std::string(offers.nothing);
}

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : std::string(between)) + w;
  return out;
}

// The operands a command takes from a fixed list ("bash zsh fish" after
// `completions`); empty where they are paths and ids.
std::string operand_words(const CommandRow& row) {
  return row.takes == Takes::Word ? words_of(row.word) : std::string();
}

std::vector<std::string> command_names() {
  std::vector<std::string> out;
  for (const CommandRow& row : command_table()) out.emplace_back(row.name);
  return out;
}

// A text inside single quotes for a shell.
std::string single_quoted(std::string_view text) {
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: don't becomes 'don'\''t'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The comment every script starts with.
std::string heading(std::string_view shell) {
  const std::string name(shell);
  return "# " + name + " completion for brackwater-dat, written by `brackwater-dat completions " +
         name + "`:\n# subcommands, options, type names (asked of the tool itself) and paths.\n\n";
}

std::string bash(const CLI::App& app) {
  // The types function runs the word the user typed as the command, so the names come from that
  // same executable. The search for the subcommand stops before the word under the cursor; a
  // half-typed subcommand is therefore still completed from the command names.
  std::string s =
      heading("bash") +
      "_brackwater_dat_types() {\n"
      "  \"$1\" completions types 2>/dev/null\n"
      "}\n\n"
      "_brackwater_dat() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
      "  done\n"
      "  if [[ -z $command ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" +
      joined(command_names(), " ") +
      " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local options= offer= operands=\n"
      "  case $command in\n";
  for (const CommandRow& row : command_table()) {
    // `get_subcommand` throws when the name is unknown, so each row of the table must already be
    // registered in `app`.
    const std::vector<Flag> flags = flags_of(*app.get_subcommand(std::string(row.name)));
    std::vector<std::string> names;
    std::string values;
    for (const Flag& flag : flags) {
      names.insert(names.end(), flag.names.begin(), flag.names.end());
      if (flag.takes.empty()) continue;
      const std::string offer = offer_text(kBashOffers, flag.takes);
      // One arm of the inner `case $prev`, such as `-t|--type) offer="@types" ;;`. Options without
      // a value get no arm and leave `offer` empty.
      values += "        " + joined(flag.names, "|") + ") offer=\"" + offer + "\" ;;\n";
    }
    s += "    " + std::string(row.name) + ")\n      options=\"" + joined(names, " ") + "\"\n";
    if (const std::string words = operand_words(row); !words.empty()) {
      s += "      operands=\"" + words + "\"\n";
    }
    // The outer arm needs its `;;` either way; the inner case is written only when it would have
    // at least one arm.
    if (!values.empty())
      s += "      case $prev in\n" + values + "      esac ;;\n";
    else
      s += "      ;;\n";
  }
  // The value of the previous option is settled first, and each of those arms returns. The `?*`
  // arm matches any non-empty offer, so it has to stay after the "@" markers. Only with an empty
  // offer does the script look at options, then fixed operands, then paths.
  s += "  esac\n"
       "  case $offer in\n"
       "    @types)\n"
       "      # In any case, as the tool reads them: \"did\" completes to DidMapper.\n"
       "      local type\n"
       "      COMPREPLY=()\n"
       "      for type in $(_brackwater_dat_types \"${COMP_WORDS[0]}\"); do\n"
       "        [[ ${type,,} == \"${cur,,}\"* ]] && COMPREPLY+=(\"$type\")\n"
       "      done\n"
       "      return ;;\n"
       "    @files) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
       "    @folders) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
       "    @nothing) return ;;\n"
       "    ?*) COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\")); return ;;\n"
       "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
       "  elif [[ -n $operands ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$operands\" -- \"$cur\"))\n"
       "  else\n"
       "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "  fi\n"
       "}\n"
       "complete -o filenames -F _brackwater_dat brackwater-dat\n";
  return s;
}

// zsh's text inside [...] of an _arguments entry, or (with `colons`) of its
// message between colons.
std::string zsh_text(std::string_view text, bool colons = false) {
  std::string out;
  for (const char c : text) {
    // An unescaped "]" would end the description early, and an unescaped colon would end the
    // message. Colons stay as they are in a description, so "a:b" changes to "a\:b" only when
    // `colons` is set.
    if (c == '[' || c == ']' || c == '\\' || (colons && c == ':')) out += '\\';
    out += c;
  }
  return out;
}

std::string zsh(const CLI::App& app) {
  // zsh's completion system looks for `#compdef` on the first line of the file, so it must come
  // before the heading.
  std::string s = "#compdef brackwater-dat\n" + heading("zsh") +
                  "_brackwater_dat_types() {\n"
                  "  local -a types\n"
                  "  types=(${(f)\"$(brackwater-dat completions types 2>/dev/null)\"})\n"
                  "  _describe 'file type' types\n"
                  "}\n\n"
                  "_brackwater-dat() {\n"
                  "  local -a commands\n"
                  "  commands=(\n";
  for (const CommandRow& row : command_table()) {
    // `_describe` splits each item at the colon, offering the name and showing the summary beside
    // it.
    s += "    " + single_quoted(std::string(row.name) + ":" + std::string(row.summary)) + "\n";
  }
  s += "  )\n"
       "  if (( CURRENT == 2 )); then\n"
       "    _describe 'command' commands\n"
       "    return\n"
       "  fi\n"
       "  local -a options\n"
       "  case $words[2] in\n";
  for (const CommandRow& row : command_table()) {
    s += "    " + std::string(row.name) + ") options=(\n";
    if (const std::string words = operand_words(row); !words.empty()) {
      s += "      " + single_quoted("1:" + std::string(row.word_name) + ":(" + words + ")") + "\n";
    } else {
      s += "      '*:archive:_files'\n";
    }
    for (const Flag& flag : flags_of(*app.get_subcommand(std::string(row.name)))) {
      // "*" lets the option be given again; otherwise the list in parentheses rules out all of its
      // spellings once one is used. A repeatable -t/--type taking NAME ends up as
      // '*'{-t,--type}'[...]:NAME:_brackwater_dat_types', which zsh expands to one entry per
      // spelling.
      std::string entry = flag.repeatable ? "*" : "(" + joined(flag.names, " ") + ")";
      entry += flag.names.size() == 1 ? flag.names[0] : "{" + joined(flag.names, ",") + "}";
      entry += "[" + zsh_text(flag.description) + "]";
      if (!flag.takes.empty()) {
        const std::string action = offer_text(kZshOffers, flag.takes);
        entry += ":" + zsh_text(flag.takes, true) + ":" + action;
      }
      // The braces must stay outside quotes for zsh to expand them.
      const auto open = entry.find('{');
      if (open == std::string::npos) {
        s += "      " + single_quoted(entry) + "\n";
      } else {
        const auto close = entry.find('}');
        s += "      " + single_quoted(entry.substr(0, open)) +
             entry.substr(open, close - open + 1) + single_quoted(entry.substr(close + 1)) + "\n";
      }
    }
    s += "    ) ;;\n";
  }
  s += "  esac\n"
       "  _arguments -s $options\n"
       "}\n\n"
       "_brackwater-dat \"$@\"\n";
  return s;
}

// fish's text inside double quotes.
std::string fish_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // These three keep a meaning inside fish's double quotes; an unescaped "$" would be expanded
    // as a variable.
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string fish(const CLI::App& app) {
  // `commands` has to be set before the `complete` lines: they name it inside double quotes, so
  // fish puts the list into each condition while loading the script, and the local variable is not
  // needed later.
  std::string s = heading("fish") +
                  "function __brackwater_dat_types\n"
                  "    brackwater-dat completions types 2>/dev/null\n"
                  "end\n\n"
                  "set -l commands " +
                  joined(command_names(), " ") + "\n";
  for (const CommandRow& row : command_table()) {
    s += "complete -c brackwater-dat -n \"not __fish_seen_subcommand_from $commands\" -f -a " +
         std::string(row.name) + " -d " + fish_quoted(row.summary) + "\n";
  }
  for (const CommandRow& row : command_table()) {
    // Only commands with a fixed word list get `-f`; for the others fish goes on offering files as
    // operands.
    if (const std::string words = operand_words(row); !words.empty()) {
      s += "complete -c brackwater-dat -n \"__fish_seen_subcommand_from " + std::string(row.name) +
           "\" -f -a " + fish_quoted(words) + "\n";
    }
    for (const Flag& flag : flags_of(*app.get_subcommand(std::string(row.name)))) {
      s += "complete -c brackwater-dat -n \"__fish_seen_subcommand_from " + std::string(row.name) +
           "\"";
      for (const std::string& name : flag.names) {
        // Fish wants the names without dashes: "--type" becomes " -l type" and "-t" becomes " -s
        // t".
        s += name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
      }
      if (!flag.takes.empty()) s += offer_text(kFishOffers, flag.takes);
      s += " -d " + fish_quoted(flag.description) + "\n";
    }
  }
  return s;
}

}  // namespace

std::expected<std::string, std::string> completion_script(const CLI::App& app,
                                                          std::string_view shell) {
  if (shell == "bash") return bash(app);
  if (shell == "zsh") return zsh(app);
  if (shell == "fish") return fish(app);
  if (shell == "types") {
    // What the scripts offer after -t: the type names, one a line.
    std::string names;
    // The bash script splits this output at whitespace and the zsh one at line ends, so a type
    // name has to be a single word to come through alike.
    for (const brackwater_dat::DatFileType type : brackwater_dat::DatFileType::all()) {
      names += std::string(type.name()) + "\n";
    }
    return names;
  }
  return std::unexpected("no completions for the shell '" + std::string(shell) +
                         "' (bash, zsh or fish)");
}

}  // namespace brackwater_tool
