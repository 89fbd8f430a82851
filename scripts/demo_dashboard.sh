#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo_dashboard.sh BUILD_DIR [ADDR:PORT]: tarn_station with its dashboard
# (default 127.0.0.1:8080) burning simulated devices that keep coming to
# eight sockets, one in seven pulled out half-way, until Ctrl-C. Everything
# happens in a scratch directory, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
address=${2:-127.0.0.1:8080}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM
cd "$work"

cp "$root/config/sim/Setting.json" "$root/config/sim/Factory.json" .
source "$root/scripts/demo_package.sh"
make_demo_package "$build"
echo '{"COM1": "A1", "COM2": "A2", "COM3": "A3", "COM4": "A4", "COM5": "B1", "COM6": "B2", "COM7": "B3", "COM8": "B4"}' \
    > sockets.json

"$build/tarn_station" --pkg=demo.pkg --config-dir="$work" --http="$address" > station.txt 2>&1 &
pids+=($!)
station=$!
for _ in $(seq 100); do grep -q "dashboard at" station.txt && break; sleep 0.1; done
grep "dashboard at" station.txt || { cat station.txt; exit 1; }
echo "Devices keep coming to eight sockets; Ctrl-C ends the demo."

n=0
while kill -0 "$station" 2>/dev/null; do
    port=$((n % 8 + 1))
    # A socket takes the next device once the last one has left it.
    if [ ! -e "ports.d/COM$port.json" ]; then
        extra=()
        [ $((n % 7)) -eq 6 ] && extra=(--unplug-after=200000)
        "$build/tarn_sim" --config-dir="$work" --com="COM$port" --uid="$(printf 'DEMO-%04d' "$n")" --baud=460800 \
            --exit-on-close=500 "${extra[@]}" >/dev/null 2>&1 &
        pids+=($!)
        n=$((n + 1))
    fi
    sleep 1.5
done
