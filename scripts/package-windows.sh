#!/usr/bin/env bash
# Packs the Windows command line: build-windows/vid-arer-<version>-windows-x64.zip with the
# stripped static executable and its README (the message tables are built into the program).
# Builds the windows preset first when its program is missing. Prints the zip's path and size.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=build-windows/bin/vid-arer-cli.exe
[ -x "$exe" ] || {
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target vid-arer-cli
}
version=$(sed -n 's/^project(vid_arer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vid-arer-$version-windows-x64
stage=build-windows/package/$name
rm -rf "build-windows/package"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/vid-arer-cli.exe" "$exe"
# Windows readers expect CR LF line ends in a text file.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
# A static build must need nothing but the system's own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$stage/vid-arer-cli.exe" | sed -n 's/^\s*DLL Name: //p')
for dll in $imports; do
  case ${dll,,} in
    kernel32.dll | advapi32.dll | msvcrt.dll | setupapi.dll | shell32.dll | user32.dll) ;;
    *) echo "package: vid-arer-cli.exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done
# What Windows shows in the file's Details: the version resource, with the project's version.
python3 - "$stage/vid-arer-cli.exe" "$version" <<'PY'
import sys
data, version = open(sys.argv[1], "rb").read(), sys.argv[2]
for name, value in (("FileVersion", version), ("ProductName", "VID_Arer")):
    entry = (name + "\0").encode("utf-16-le")
    at = data.find(entry)
    assert at >= 0, f"package: no {name} in the version resource"
    at += len(entry)
    at += -at % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    got = data[at:end].decode("utf-16-le")
    assert got == value, f"package: {name} is {got!r}, not {value!r}"
PY
# The packed program itself must start (under Wine here).
scripts/wine-run.sh "$PWD/build-windows/wine-prefix" "$stage/vid-arer-cli.exe" --version >/dev/null
zip_file=$PWD/build-windows/$name.zip
rm -f "$zip_file"
(cd build-windows/package && python3 -m zipfile -c "$zip_file" "$name")
echo "$zip_file $(stat -c %s "$zip_file") bytes"
