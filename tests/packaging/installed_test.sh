#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# installed_test.sh FILES_DIR: runs inside a clean Debian root where the tarn
# packages were installed: the installed tarn_station burns a simulated
# device from a package that the installed tarn_pack made, a C client builds
# against libtarn-core-dev through pkg-config and through CMake and runs, and
# systemd accepts the station's unit. FILES_DIR holds the client's source,
# its CMake project and the demo package's recipe.
set -euo pipefail
files=$1
work=$(mktemp -d)
cd "$work"

echo "== installed programs"
for program in tarn_cmd tarn_station tarn_pack tarn_sim; do
    version=$("$program" --version) || [ "$program" = tarn_cmd ]  # the console answers 255
    tail -n 1 <<< "$version"
    [ -f "/usr/share/man/man1/$program.1.gz" ]
done

echo "== a burn by the installed tarn_station"
cp /usr/share/tarn/config/sim/*.json .
source "$files/demo_package.sh"
make_demo_package /usr/bin
tarn_pack verify demo.pkg
tarn_sim --config-dir=. --com=COM1 --uid=CLEAN-ROOT-1 --exit-on-close=500 --summary=sim.json &
sim=$!
tarn_station --pkg=demo.pkg --count=1 --json > events.jsonl
grep '"event":"job_end"' events.jsonl
grep -q '"event":"job_end".*"uid":"CLEAN-ROOT-1","ok":true' events.jsonl
wait "$sim"
tarn_station --report --config-dir=.

echo "== a C client through pkg-config"
cc -std=c99 -pedantic -Werror "$files/c_client.c" $(pkg-config --cflags --libs tarn_core) -o client_pc
./client_pc

echo "== a C client through CMake"
cmake -S "$files/client" -B client -DCLIENT_SOURCE="$files/c_client.c" >/dev/null
cmake --build client >/dev/null
client/c_client

echo "== the station's unit"
mkdir units
cp /lib/systemd/system/tarn-station@.service units/tarn-station@line1.service
systemd-analyze verify units/tarn-station@line1.service
echo "installed and working"
