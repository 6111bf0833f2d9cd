#!/usr/bin/env bash
# Keeps the window's code buildable for Windows: every source of src/ui but the POSIX-only ones
# (*_posix.cpp) must pass the Windows cross compiler's syntax and type check against the Qt
# headers, with the project's warnings. Qt's own headers warn about import attributes there,
# which is theirs, so -Wno-attributes.
#   windows_syntax.sh --compiler CXX --source-dir DIR --qt-headers DIR --pugixml-header FILE
set -euo pipefail

while [ $# -gt 0 ]; do
  case "$1" in
    --compiler) cxx=$2; shift 2 ;;
    --source-dir) src=$2; shift 2 ;;
    --qt-headers) qt=$2; shift 2 ;;
    --pugixml-header) pugixml=$2; shift 2 ;;
    *) echo "windows_syntax: unknown argument $1" >&2; exit 2 ;;
  esac
done

# pugixml's header alone: its folder is the host's include folder, which the cross compiler must
# not see.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$pugixml" "$scratch/"
[ -f "$(dirname "$pugixml")/pugiconfig.hpp" ] && cp "$(dirname "$pugixml")/pugiconfig.hpp" "$scratch/"

failed=0
checked=0
for file in "$src"/src/ui/*.cpp; do
  case "$file" in *_posix.cpp) continue ;; esac
  checked=$((checked + 1))
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Wno-attributes \
      -I"$src/src" -I"$scratch" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" "$file"; then
    echo "windows_syntax: $file does not build for Windows" >&2
    failed=1
  fi
done
[ "$checked" -gt 0 ] || { echo "windows_syntax: no source in $src/src/ui" >&2; exit 1; }
echo "windows_syntax: $checked files checked"
exit "$failed"
