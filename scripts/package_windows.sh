#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# package_windows.sh WIN_BUILD OUT_DIR: the Windows installer
# (tarn-VERSION-setup.exe, made with Debian's nsis) and a zip of the same
# files (tarn-VERSION-windows.zip) for those who do not install, into
# OUT_DIR, from a cross-build of scripts/build_windows.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
for p in nsis zip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { echo "package_windows.sh needs Debian's $p (scripts/setup.sh --tests installs it)"; exit 1; }
done
version=$(sed -n 's/^project(tarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
files=$out/tarn-$version
rm -rf "$files" && mkdir -p "$files"
cp "$win"/tarn_core.dll "$win"/tarn_cmd.exe "$win"/tarn_station.exe "$win"/tarn_pack.exe "$files/"
cp "$root"/config/sim/Setting.json "$root"/config/sim/Factory.json "$files/"
# Windows readers expect text files with CR LF and an extension.
sed 's/$/\r/' "$root/LICENSE" > "$files/LICENSE.txt"
sed 's/$/\r/' "$root/NOTICE" > "$files/NOTICE.txt"
makensis -V2 -DVERSION="$version" -DSOURCE="$files" -DOUTFILE="$out/tarn-$version-setup.exe" \
    "$root/tools/installer/tarn.nsi"
rm -f "$out/tarn-$version-windows.zip"
(cd "$out" && zip -qr "tarn-$version-windows.zip" "tarn-$version")
echo "$out/tarn-$version-setup.exe"
echo "$out/tarn-$version-windows.zip"
