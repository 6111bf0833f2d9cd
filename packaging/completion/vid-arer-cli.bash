# bash completion for vid-arer-cli: subcommands, options, their values, ports (COM<n>, device
# paths, usb:VID:PID[:SERIAL]) and files.
# Plain bash: works with or without the bash-completion package's helpers. Words are split at
# newlines only (IFS below), as COMPREPLY=($(compgen ...)) is meant here.
# shellcheck disable=SC2207
_vid_arer_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=''
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  local command='' word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      ports | info | download | station | records | help) command=$word; break ;;
    esac
  done

  local IFS=$'\n'
  case $prev in
    -p | --port)
      # Each listed port as COM<n>, as its device and, for a USB adapter, as usb:VID:PID[:SERIAL]
      # (from "USB 0403:6001 ... (serial X)"); the lines under a row that say why a port may not
      # be opened start with blanks and no number, and are skipped.
      local ports
      ports=$("${COMP_WORDS[0]}" ports 2>/dev/null | awk '
        NR > 1 && $1 ~ /^[0-9]+$/ && $2 ~ /^COM/ {
          print $2; print $3
          if ($4 == "USB") {
            serial = ""
            if (match($0, /\(serial [^)]*\)$/)) serial = ":" substr($0, RSTART + 8, RLENGTH - 9)
            print "usb:" $5 serial
          }
        }')
      COMPREPLY=($(compgen -W "$ports" -- "$cur"))
      [[ $cur == /* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
      return ;;
    -b | --baud)
      COMPREPLY=($(compgen -W $'9600\n19200\n38400\n57600\n115200\n230400\n256000\n460800\n921600' -- "$cur"))
      return ;;
    --protocol) COMPREPLY=($(compgen -W $'command\npull\npush' -- "$cur")); return ;;
    --partition) COMPREPLY=($(compgen -W $'App0\nApp1' -- "$cur")); return ;;
    --lang) COMPREPLY=($(compgen -W $'ENG\nCHS' -- "$cur")); return ;;
    --report-format) COMPREPLY=($(compgen -W $'json\ncsv' -- "$cur")); return ;;
    --report | --http-token-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --outcome)
      COMPREPLY=($(compgen -W $'ok\nfailed\nport-lost\nrefused\nverify-failed\ninput-error\ninterrupted' -- "$cur"))
      return ;;
    --retries | --once | --station | --since | --image | --device-id | --http) return ;;
  esac

  local options
  case $command in
    '')
      options=$'--help\n--version'
      if [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W $'ports\ninfo\ndownload\nstation\nrecords\nhelp' -- "$cur"))
        return
      fi ;;
    ports) options=$'--help\n--json' ;;
    help)
      options=$'--help'
      if [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W $'ports\ninfo\ndownload\nstation\nrecords\nhelp' -- "$cur"))
        return
      fi ;;
    info) options=$'--help\n--port\n--baud\n--lang\n--json\n--quiet\n--verbose\n--dtr\n--rts' ;;
    download)
      options=$'--help\n--port\n--baud\n--protocol\n--partition\n--lang\n--json\n--quiet\n--verbose\n--report\n--report-format\n--retries\n--verify\n--station\n--dtr\n--rts'
      if [[ $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
      fi ;;
    station)
      options=$'--help\n--baud\n--protocol\n--partition\n--once\n--report\n--report-format\n--retries\n--verify\n--station\n--lang\n--json\n--http\n--http-token-file\n--dtr\n--rts'
      if [[ $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
      fi ;;
    records)
      options=$'--help\n--since\n--image\n--station\n--device-id\n--outcome\n--json\n--csv\n--summary'
      if [[ $cur != -* ]]; then
        # A report file, or sqlite:PATH.
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        [[ sqlite: == "$cur"* ]] && COMPREPLY+=(sqlite:)
        return
      fi ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _vid_arer_cli vid-arer-cli
