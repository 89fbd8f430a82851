#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# build_windows.sh DIR [-- targets...]: cross-builds the Windows programs
# (tarn_core.dll with its import library, tarn_cmd.exe, tarn_pack.exe,
# tarn_station.exe and the tests as .exe files) into DIR with Debian's
# mingw-w64 compiler. Installs what it needs from Debian (the compiler, Wine
# to run the results, zlib for mingw, Tcl to make SQLite's amalgamation)
# and builds the libraries that Debian ships only for Linux from Debian's
# own sources: cJSON, SQLite and cpp-httplib from their source packages (a
# deb-src entry for the archive this machine already uses is added when
# there is none), GoogleTest from /usr/src/googletest; spdlog, fmt,
# concurrentqueue and cpp-httplib are used header-only. Nothing else is
# fetched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd); shift
[ "${1:-}" = -- ] && shift

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev googletest
          libspdlog-dev libfmt-dev libconcurrentqueue-dev cmake ninja-build tcl make gcc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Sources from Debian's archive: add deb-src beside each deb entry once.
source_package() {  # source_package NAME: unpacked into $deps/src/NAME-*
  local name=$1
  if ! compgen -G "$deps/src/$name-*/" >/dev/null; then
    if ! apt-get source --print-uris "$name" >/dev/null 2>&1; then
      local list=/etc/apt/sources.list.d/tarn-deb-src.sources
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$list" >/dev/null
      else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | "${sudo_cmd[@]}" tee "${list%.sources}.list" >/dev/null
      fi
      "${sudo_cmd[@]}" apt-get update -qq
    fi
    mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -qq "$name" >/dev/null 2>&1)
  fi
  compgen -G "$deps/src/$name-*/" | head -n 1
}

deps=$dir/deps
cjson_src=$(source_package cjson)
httplib_src=$(source_package cpp-httplib)
sqlite_src=$(source_package sqlite3)

# SQLite's single-file form, made by its own build from the source package.
sqlite=$deps/sqlite
if [ ! -f "$sqlite/sqlite3.c" ]; then
  mkdir -p "$sqlite"
  (cd "$sqlite" && "${sqlite_src%/}/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
fi

# The header-only libraries, each alone in an include root, so that no
# other Linux header is on the compiler's path.
mkdir -p "$deps/include/cjson"
for lib in spdlog fmt concurrentqueue; do
  ln -sfn "/usr/include/$lib" "$deps/include/$lib"
done
ln -sf "${cjson_src%/}/cJSON.h" "$deps/include/cjson/cJSON.h"
ln -sf "${httplib_src%/}/httplib.h" "$deps/include/httplib.h"

cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTARN_WINDOWS_DEPS="$deps/include" -DTARN_CJSON_SOURCE="${cjson_src%/}" -DTARN_SQLITE_SOURCE="$sqlite" \
  -DTARN_GTEST_SOURCE=/usr/src/googletest -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j2 --target "$@"
else
  cmake --build "$dir" -j2
fi
