#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# install_client_test.sh BUILD_DIR LIBDIR CLIENT_SOURCE CC "FLAGS"
# Installs the build into a staging prefix and builds a C client of the
# library against that installation twice, through pkg-config and through
# find_package(tarn), and runs both; the installed programs find the library
# too. Nothing outside the staging directory is used but the system's own
# libraries (cJSON).
set -euo pipefail
build=$1 libdir=$2 source=$3 cc=$4
read -r -a flags <<< "$5"
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Run in a directory of its own: the client writes nothing, but tarn_core
# may log into the current directory.
run() { (cd "$stage" && "$@"); }

echo "pkg-config:"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
"$cc" "${flags[@]}" -std=c99 -pedantic -Werror "$source" -o "$stage/client_pc" \
    $(pkg-config --cflags --libs tarn_core) -Wl,-rpath,"$(pkg-config --variable=libdir tarn_core)"
run "$stage/client_pc"

echo "find_package:"
cmake -S "$here/client" -B "$stage/client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="${flags[*]}" -DCLIENT_SOURCE="$source" >/dev/null
cmake --build "$stage/client" >/dev/null
run "$stage/client/c_client"

echo "installed programs:"
# A station directory as docs/packaging.md sets one up: the sample settings and a
# link to the installed console, which finds its library through its run path.
station=$stage/station
mkdir "$station"
cp "$prefix"/share/tarn/config/sim/*.json "$station"
ln -s "$prefix/bin/tarn_cmd" "$station/tarn_cmd"
version=$("$station/tarn_cmd" --version || true)
[ "$(head -n 1 <<< "$version")" = 1.2.001 ]
# The station loads the library by its SONAME through its run path; given an
# empty package, the library's own answer ends the run.
: > "$station/empty.pkg"
out=$("$prefix/bin/tarn_station" --pkg="$station/empty.pkg" --config-dir="$station" 2>&1 || true)
echo "$out"
grep -q "cannot load the package" <<< "$out"
