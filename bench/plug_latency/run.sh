#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Plug-in latency: tarn_cmd waits for its port, then a tarn_sim attaches; the
# time from the simulator writing its ports.d entry to the first byte it
# receives (the handshake), both read off the monotonic clock by the
# simulator itself (its summary's "timing"). Every burn must succeed.
#   bench/plug_latency/run.sh [BUILD_DIR] [PLUGS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
plugs=${2:-20}
port=3

work=$(mktemp -d "$build/bench_plug.XXXXXX")
source "$root/bench/common/burn_station.sh"
console=
trap '[ -n "$console" ] && kill "$console" 2>/dev/null; stop_all_sims; rm -rf "$work"' EXIT
station_setup
make_package plug $((64 << 10))
write_settings 65535

: > "$work/latency_ms.txt"
for plug in $(seq "$plugs"); do
    timed_burn "$port" plug.pkg > "$work/run.txt" &
    console=$!
    # Watching once it says so and has had time to start its port monitor;
    # the plug-in then falls at a random point of the monitor's 100 ms scan.
    until grep -q "Detecting" "$work/console$port.txt" 2>/dev/null; do sleep 0.02; done
    sleep "0.3$((RANDOM % 10))"
    start_sim "$port" plug.flash.json
    wait "$console"
    console=
    read -r status _ < "$work/run.txt"
    if [ "$status" != 0 ] || ! burn_succeeded "$port" || ! readback_ok "$port" "$work/plug.img"; then
        echo "plug-in $plug: burn failed (exit $status):" >&2
        console_tail "$port" >&2
        exit 1
    fi
    summary_compact "$port" | grep -o '"attachedNs":[0-9.e+]*,"firstByteNs":[0-9.e+]*' | tr ':,' '  ' |
        awk '{ printf "%.3f\n", ($4 - $2) / 1e6 }' >> "$work/latency_ms.txt"
    stop_sim "$port"
done

echo "ports.d entry written -> first handshake byte received, $plugs plug-ins (ms)"
printf '%-8s %-8s %-8s %s\n' median min max all
printf '%-8.1f %-8.1f %-8.1f %s\n' "$(median < "$work/latency_ms.txt")" "$(sort -g "$work/latency_ms.txt" | head -n 1)" \
    "$(sort -g "$work/latency_ms.txt" | tail -n 1)" "$(xargs printf '%.0f ' < "$work/latency_ms.txt")"
