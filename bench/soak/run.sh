#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Soak: DEVICES simulated devices, each plugged in and burned BURNS times by
# its own tarn_cmd, all devices at once. A burn counts as good only with the
# console's success line and the device's partition holding exactly the
# image (the CRC-32 in the simulator's summary). Each re-plug is a fresh
# tarn_sim on the same COM port. Failures are listed with their output.
#   bench/soak/run.sh [BUILD_DIR] [DEVICES] [BURNS] [IMAGE_KIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
devices=${2:-16}
burns=${3:-20}
image_kib=${4:-256}

work=$(mktemp -d "$build/bench_soak.XXXXXX")
source "$root/bench/common/burn_station.sh"
lines=()
trap 'for pid in "${lines[@]}"; do kill "$pid" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
station_setup
make_package soak $((image_kib << 10))
image_crc "$work/soak.img" > /dev/null
write_settings 65535
mkdir "$work/failures"

# One device's line: plug, burn, check, unplug, BURNS times. One line of
# "burn status wall_s result" per burn in $work/resultsN.txt.
device_line() {
    local n=$1 burn result
    trap 'stop_all_sims' EXIT
    for burn in $(seq "$burns"); do
        result=ok
        if ! start_sim "$n" soak.flash.json; then
            result=no-device
            echo "$burn - 0 $result" >> "$work/results$n.txt"
            continue
        fi
        read -r status wall _ < <(timed_burn "$n" soak.pkg)
        if [ "$status" != 0 ] || ! burn_succeeded "$n"; then
            result=burn-failed
        elif ! readback_ok "$n" "$work/soak.img"; then
            result=readback-differs
        fi
        stop_sim "$n"
        if [ "$result" != ok ]; then
            { echo "== COM$n burn $burn: $result (exit $status)"; console_tail "$n"
              echo "-- simulator: $(summary_compact "$n" | grep -o '"stages":{[^}]*}[^}]*}')"
              tail -n 5 "$work/sim$n.err"; } > "$work/failures/COM${n}_$burn.txt"
        fi
        echo "$burn $status $wall $result" >> "$work/results$n.txt"
    done
}

start=$(date +%s.%N)
for n in $(seq "$devices"); do
    device_line "$n" &
    lines+=($!)
done
wait "${lines[@]}"
lines=()
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')

cat "$work"/results*.txt > "$work/all.txt"
echo "soak: $devices devices x $burns burns, ${image_kib} KiB image, unpaced, ${elapsed} s in all"
printf '%-7s %-5s %-6s %-12s %-12s\n' burns good failed "median s" "max s"
printf '%-7s %-5s %-6s %-12.3f %-12.3f\n' "$(wc -l < "$work/all.txt")" "$(grep -c ' ok$' "$work/all.txt" || true)" \
    "$(grep -vc ' ok$' "$work/all.txt" || true)" "$(column_of "$work/all.txt" '$3' | median)" \
    "$(column_of "$work/all.txt" '$3' | sort -g | tail -n 1)"
if ls "$work/failures"/*.txt >/dev/null 2>&1; then
    cat "$work/failures"/*.txt
    exit 1
fi
