#!/bin/sh
# The manual renders, and has a section for every command --help lists, with
# its options and examples.
#   manual_test.sh PAGE TOOL
set -eu
page=$1 tool=$2
shown=$(MANWIDTH=100 man -l "$page")
commands=$("$tool" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || { echo "no commands in --help"; exit 1; }
for command in $commands; do
  echo "$shown" | grep -q "^   $command " || { echo "no section for $command"; exit 1; }
done
for text in "EXIT STATUS" "ENVIRONMENT" "BRACKWATER_PORTAL_DAT" "-T, --ids-from FILE" \
            "brackwater-dat ls portal.dat '25*'"; do
  echo "$shown" | grep -qF -- "$text" || { echo "no '$text'"; exit 1; }
done
echo "the manual has a section for each of:" $commands
