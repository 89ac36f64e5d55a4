#!/usr/bin/env bash
# The bash completion completes a subcommand and a --type name.
#   completion_test.sh COMPLETION_SCRIPT TOOL
set -euo pipefail
source "$1"
tool=$2
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _brackwater_dat
  echo "${COMPREPLY[*]}"
}
[ "$(complete_words "$tool" did)" = "did-mapper" ] || { echo "subcommand: '$(complete_words "$tool" did)'"; exit 1; }
[ "$(complete_words "$tool" ls --type DidM)" = "DidMapper" ] || { echo "type: '$(complete_words "$tool" ls --type DidM)'"; exit 1; }
# Any case, as the tool reads type names.
[ "$(complete_words "$tool" ls --type did)" = "DidMapper" ] || { echo "type in lower case: '$(complete_words "$tool" ls --type did)'"; exit 1; }
[ "$(complete_words "$tool" check -t prefix0)" = "Prefix01 Prefix02 Prefix03 Prefix04 Prefix05 Prefix06 Prefix08 Prefix09 Prefix0A Prefix0D Prefix0E Prefix0F" ] || { echo "check -t: '$(complete_words "$tool" check -t prefix0)'"; exit 1; }
[ "$(complete_words "$tool" ls --ty)" = "--type" ] || { echo "option: '$(complete_words "$tool" ls --ty)'"; exit 1; }
# Each option once, and the shells (not file names) after completions.
[ "$(complete_words "$tool" extract --he)" = "--help" ] || { echo "--help once: '$(complete_words "$tool" extract --he)'"; exit 1; }
[ "$(complete_words "$tool" completions "")" = "bash zsh fish" ] || { echo "completions: '$(complete_words "$tool" completions "")'"; exit 1; }
[ "$(complete_words "$tool" completions z)" = "zsh" ] || { echo "completions z: '$(complete_words "$tool" completions z)'"; exit 1; }
echo ok
