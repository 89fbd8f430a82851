#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times TARN_API_LoadPkg on a package of at least 512 MiB with an MD5 check
# against the floor of what it must do: md5sum of the package plus cp of it
# within the same file system. Prints each round and the ratio.
#   bench/unpack/run.sh [BUILD_DIR] [ROUNDS] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
mib=${3:-512}

# Scratch space on the file system of the build tree, removed at exit.
work=$(mktemp -d "$build/bench_unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir images
# Four images of different sizes adding up to the package size.
head -c $((mib * 1024 * 1024 / 2)) /dev/urandom > images/system.img
head -c $((mib * 1024 * 1024 / 4)) /dev/urandom > images/userdata.img
head -c $((mib * 1024 * 1024 / 4 - 1048576)) /dev/urandom > images/app.img
head -c 1048576 /dev/urandom > images/md_fdl.bin
cat > manifest.json <<'JSON'
{"project": "bench", "members": [
  {"id": "fdl", "type": "DL", "file": "images/md_fdl.bin", "base": "0x80000000"},
  {"id": "app", "type": "CODE", "file": "images/app.img", "part_id": "app"},
  {"id": "system", "type": "CODE", "file": "images/system.img", "part_id": "system"},
  {"id": "userdata", "type": "CODE", "file": "images/userdata.img", "part_id": "userdata"}]}
JSON
"$build/tarn_pack" create manifest.json bench.pkg --auth md5
rm -rf images
size=$(stat -c %s bench.pkg)
echo "package: $((size / 1048576)) MiB, MD5 check"

now() { date +%s.%N; }
# Both sides read the package from the page cache: one warm-up read first.
cat bench.pkg > /dev/null

for round in $(seq 1 "$rounds"); do
    sync
    t0=$(now)
    md5sum bench.pkg > /dev/null
    cp bench.pkg copy.pkg
    t1=$(now)
    rm -f copy.pkg
    sync
    # The library logs to standard output until a configuration is loaded: the time is the last line.
    load=$("$build/bench_loadpkg" "$work/bench.pkg" | tail -n 1)
    awk -v r="$round" -v t0="$t0" -v t1="$t1" -v load="$load" 'BEGIN {
        printf "round %d: baseline (md5sum + cp) %.3f s, TARN_API_LoadPkg %.3f s, ratio %.2f\n",
               r, t1 - t0, load, load / (t1 - t0) }'
done
