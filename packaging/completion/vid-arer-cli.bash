# bash completion for vid-arer-cli: subcommands, options, their values, COM<n> ports and files.
_vid_arer_cli() {
  local cur prev words cword
  _init_completion || return

  local command='' word
  for word in "${words[@]:1:cword-1}"; do
    case $word in
      ports | info | download) command=$word; break ;;
    esac
  done

  case $prev in
    -p | --port)
      local ports
      ports=$("${words[0]}" ports 2>/dev/null | awk 'NR > 1 { print $2; print $3 }')
      COMPREPLY=($(compgen -W "$ports" -- "$cur"))
      [[ $cur == /* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
      return ;;
    -b | --baud)
      COMPREPLY=($(compgen -W "9600 19200 38400 57600 115200 230400 256000 460800 921600" -- "$cur"))
      return ;;
    --protocol) COMPREPLY=($(compgen -W "command pull push" -- "$cur")); return ;;
    --partition) COMPREPLY=($(compgen -W "App0 App1" -- "$cur")); return ;;
    --lang) COMPREPLY=($(compgen -W "ENG CHS" -- "$cur")); return ;;
  esac

  local options
  case $command in
    '') options='--help --version'
        [[ $cur == -* ]] || { COMPREPLY=($(compgen -W "ports info download" -- "$cur")); return; } ;;
    ports) options='--help --json' ;;
    info) options='--help --port --baud --lang --json' ;;
    download)
      options='--help --port --baud --protocol --partition --lang --json'
      [[ $cur == -* ]] || { _filedir; return; } ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _vid_arer_cli vid-arer-cli
