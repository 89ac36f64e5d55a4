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
[ "$(complete_words "$tool" ls --ty)" = "--type" ] || { echo "option: '$(complete_words "$tool" ls --ty)'"; exit 1; }
echo ok
