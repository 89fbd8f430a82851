#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times TARN_API_LoadPkg on a signed package checked against a trust store
# against the same package loaded without a store (where the signature is
# not looked at), alternately in the same run. Prints each round and the
# ratio of the medians.
#   bench/unpack/signed.sh [BUILD_DIR] [ROUNDS] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
mib=${3:-200}

work=$(mktemp -d "$build/bench_signed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir images plain store store/trusted_keys
head -c $((mib * 1024 * 1024 - 1048576)) /dev/urandom > images/system.img
head -c 1048576 /dev/urandom > images/md_fdl.bin
cat > manifest.json <<'JSON'
{"project": "bench", "members": [
  {"id": "fdl", "type": "DL", "file": "images/md_fdl.bin", "base": "0x80000000"},
  {"id": "system", "type": "CODE", "file": "images/system.img", "part_id": "system"}]}
JSON
"$build/tarn_pack" create manifest.json bench.pkg --auth md5 >/dev/null
rm -rf images
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out release.key 2>/dev/null
openssl pkey -in release.key -pubout -out store/trusted_keys/release.pem
"$build/tarn_pack" sign --key=release.key bench.pkg >/dev/null
echo "package: $(( $(stat -c %s bench.pkg) / 1048576 )) MiB, MD5 check, signed"
cat bench.pkg > /dev/null

# The library takes its configuration (and trust store) from the current directory.
load() { (cd "$1" && "$build/bench_loadpkg" "$work/bench.pkg" | tail -n 1); }
plain_times=() store_times=()
for round in $(seq 1 "$rounds"); do
    sync
    p=$(load plain)
    sync
    s=$(load store)
    plain_times+=("$p") store_times+=("$s")
    awk -v r="$round" -v p="$p" -v s="$s" 'BEGIN {
        printf "round %d: unsigned, no store %.3f s; signed, checked %.3f s; ratio %.2f\n", r, p, s, s / p }'
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v p="$(median "${plain_times[@]}")" -v s="$(median "${store_times[@]}")" 'BEGIN {
    printf "median: unsigned %.3f s, signed %.3f s, ratio %.2f (aim: at most 1.10)\n", p, s, s / p }'
