# fish completion for brackwater-dat: subcommands, options, --type names (asked
# of the tool itself) and archive paths.

function __brackwater_dat_types
    brackwater-dat ls --type '' /dev/null 2>&1 | sed -n 's/.*valid types: //p' | string split ', '
end

set -l commands info ls cat extract did-mapper verify check diff serve mount
complete -c brackwater-dat -n "not __fish_seen_subcommand_from $commands" -f -a "$commands"
complete -c brackwater-dat -n "__fish_seen_subcommand_from ls cat extract check diff" -s t -l type -x -a "(__brackwater_dat_types)" -d "only entries of this type"
complete -c brackwater-dat -n "__fish_seen_subcommand_from info ls did-mapper check diff" -l json -d "JSON output"
complete -c brackwater-dat -n "__fish_seen_subcommand_from ls cat extract check diff" -s T -l ids-from -r -F -d "ids and prefixes listed in a file (- for stdin)"
complete -c brackwater-dat -n "__fish_seen_subcommand_from ls" -s l -l long -d "also the expanded size and the time"
complete -c brackwater-dat -n "__fish_seen_subcommand_from ls" -s h -l human-readable -d "sizes as 1.5 KiB"
complete -c brackwater-dat -n "__fish_seen_subcommand_from ls" -l sort -x -a "id size time" -d "order"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract" -l by-type -d "a folder per type"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract" -l json-records -d "ID.json beside each DID mapper record"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract check" -s q -l quiet -d "the summary line only"
complete -c brackwater-dat -n "__fish_seen_subcommand_from cat did-mapper extract diff" -l lenient -d "read what can be read of damaged files"
complete -c brackwater-dat -n "__fish_seen_subcommand_from cat extract" -s f -l force -d "write to a terminal / replace files"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract" -s o -l out -x -a "(__fish_complete_directories)" -d "output folder"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract" -l skip-existing -d "keep existing files"
complete -c brackwater-dat -n "__fish_seen_subcommand_from extract verify check diff" -s j -l jobs -x -d "threads"
complete -c brackwater-dat -n "__fish_seen_subcommand_from serve" -l port -x -d "port"
complete -c brackwater-dat -n "__fish_seen_subcommand_from serve" -l bind -x -d "address"
complete -c brackwater-dat -n "__fish_seen_subcommand_from diff" -l stat -d "counts per type and change kind"
complete -c brackwater-dat -n "__fish_seen_subcommand_from diff" -s q -l quiet -d "only the exit status"
complete -c brackwater-dat -n "__fish_seen_subcommand_from mount" -s f -l foreground -d "stay in front"
complete -c brackwater-dat -n "__fish_seen_subcommand_from mount" -l lenient -d "serve damaged entries leniently"
