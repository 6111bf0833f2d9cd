#!/usr/bin/env bash
# Packs the Windows programs: build-windows/vid-arer-<version>-windows-x64.zip with the stripped
# static window program (vid-arer.exe) and its skins, the command line (vid-arer-cli.exe) and a
# README (the message tables are built into the programs). Builds the windows preset first when a
# program is missing. Checks that each program needs only DLLs Windows ships and that it starts
# (under Wine here). Prints the zip's path and size.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null
programs=(vid-arer-cli)
# The window, wherever this configuration builds it.
targets=$(ninja -C build-windows -t targets all)
grep -q '^bin/vid-arer\.exe:' <<<"$targets" && programs+=(vid-arer)
cmake --build --preset windows --target "${programs[@]}" >/dev/null
version=$(sed -n 's/^project(vid_arer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vid-arer-$version-windows-x64
stage=build-windows/package/$name
rm -rf "build-windows/package"
mkdir -p "$stage"
# Windows readers expect CR LF line ends in a text file.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"

# A static build must need nothing but the system's own DLLs: those of Windows 10 and later.
system_dlls=" advapi32 authz comdlg32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 imm32 kernel32 msvcrt
  netapi32 ole32 oleaut32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winmm
  ws2_32 wtsapi32 "
system_dlls=" $(echo $system_dlls) "  # one space between names
check_imports() {
  local dll base
  for dll in $(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    base=${dll,,}
    base=${base%.dll}
    # The API sets (api-ms-win-core-*) are the system's own names for its DLLs' parts.
    [[ $base == api-ms-win-core-* ]] && continue
    [[ $system_dlls == *" $base "* ]] ||
      { echo "package: $(basename "$1") needs $dll, which Windows does not ship" >&2; exit 1; }
  done
}

for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "build-windows/bin/$program.exe"
  check_imports "$stage/$program.exe"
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
# The packed command line must start (under Wine here); the window is started by
# scripts/test-windows.sh, on a display.
scripts/wine-run.sh "$PWD/build-windows/wine-prefix" "$stage/vid-arer-cli.exe" --version >/dev/null
if [[ " ${programs[*]} " == *" vid-arer "* ]]; then
  cp -r skin "$stage/Skin"
fi
zip_file=$PWD/build-windows/$name.zip
rm -f "$zip_file"
(cd build-windows/package && python3 -m zipfile -c "$zip_file" "$name")
echo "$zip_file $(stat -c %s "$zip_file") bytes"
