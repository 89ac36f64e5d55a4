# bash completion for brackwater-dat: subcommands, options, --type names (asked
# of the tool itself, so they are always its own) and archive paths.

_brackwater_dat_types() {
  "$1" ls --type '' /dev/null 2>&1 | sed -n "s/.*valid types: //p" | tr -d ','
}

_brackwater_dat() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "info ls cat extract did-mapper verify check diff serve mount --help --version" -- "$cur"))
    return
  fi
  case $prev in
    -t|--type)
      # In any case, as the tool reads them: "did" completes to DidMapper.
      local type
      COMPREPLY=()
      for type in $(_brackwater_dat_types "${COMP_WORDS[0]}"); do
        [[ ${type,,} == "${cur,,}"* ]] && COMPREPLY+=("$type")
      done
      return ;;
    -o|--out) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -T|--ids-from) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --sort) COMPREPLY=($(compgen -W "id size time" -- "$cur")); return ;;
    -j|--jobs|--port|--bind) return ;;
  esac
  local options
  case $command in
    info) options="--json" ;;
    ls) options="-t --type -T --ids-from -l --long -h --human-readable --sort --json" ;;
    cat) options="-t --type -T --ids-from -f --force --lenient" ;;
    extract) options="-o --out -t --type -T --ids-from -f --force --skip-existing --lenient --by-type --json-records -q --quiet -j --jobs" ;;
    did-mapper) options="--json --lenient" ;;
    verify) options="-j --jobs" ;;
    check) options="-t --type -T --ids-from -q --quiet --json -j --jobs" ;;
    diff) options="-t --type -T --ids-from --json --stat --lenient -q --quiet -j --jobs" ;;
    serve) options="--port --bind --max-clients --header-deadline --write-deadline" ;;
    mount) options="--lenient -f --foreground -o" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _brackwater_dat brackwater-dat
