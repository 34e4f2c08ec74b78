# bash completion of ovira-atdb: its subcommands and their options. The
# names are read from the tool's own --help, so the lists follow the tool
# that is installed; option values that name files complete as files.
_ovira_atdb() {
  local cur prev words cword
  _init_completion || return
  local tool=${words[0]} sub="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -*) ;;
      *) sub=${words[i]} && break ;;
    esac
  done
  if [[ -z $sub ]]; then
    local subcommands
    subcommands=$("$tool" --help 2>/dev/null | sed -n '/^Subcommands:/,$s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
    mapfile -t COMPREPLY < <(compgen -W "$subcommands --help" -- "$cur")
    return
  fi
  case $prev in
    --out)
      if [[ $sub == example ]]; then _filedir -d; else _filedir; fi
      return ;;
    --params | --anchor | --zones)
      _filedir
      return ;;
    --cache)
      _filedir -d
      return ;;
    --layout | --severity)
      # The choices as the command's help lists them: "--layout {fixed,varlen}",
      # "--severity TEXT:{error,warning,info}".
      local choices
      choices=$("$tool" "$sub" --help 2>/dev/null | sed -n "s/^  $prev \([A-Z]*:\)\{0,1\}{\([^}]*\)}.*/\2/p")
      mapfile -t COMPREPLY < <(compgen -W "${choices//,/ }" -- "$cur")
      return ;;
    --select | --ignore)
      # Rule IDs as the lint help lists them ("  L004 level-weight ..."), after
      # the IDs already given before a comma.
      local ids head=""
      [[ $cur == *,* ]] && head=${cur%,*},
      ids=$("$tool" "$sub" --help 2>/dev/null | sed -n 's/^  \([A-Z][0-9][0-9][0-9]\) .*/\1/p')
      mapfile -t COMPREPLY < <(compgen -P "$head" -W "$ids" -- "${cur##*,}")
      return ;;
    --records | --seed | --temperature | --density | --jobs | --shard | --max | --line-tolerance | \
      --threshold-tolerance)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$("$tool" "$sub" --help 2>/dev/null | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' | sed 's/^  //; s/,/ /')
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  _filedir
}
complete -F _ovira_atdb ovira-atdb
