#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo_burn.sh BUILD_DIR: the burn demonstration on an existing build (the
# main job of scripts/demo.sh). Everything happens in a scratch directory,
# removed at the end; the simulators attach through its ports.d. The consoles
# keep job records, and the report of them ends the demonstration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
ports=(1 2 3 4)

work=$(mktemp -d)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The station: tarn_cmd and its library with the sample settings beside them.
cp -P "$build/tarn_cmd" "$build"/libtarn_core.so* .
cp "$root/config/sim/Setting.json" "$root/config/sim/Factory.json" .

# A package from generated images.
source "$root/scripts/demo_package.sh"
make_demo_package "$build"

# Four devices, each on its own COM port.
for n in "${ports[@]}"; do
    "$build/tarn_sim" --config-dir="$work" --com="COM$n" --uid="DEMO-DEVICE-0$n" \
        --summary="$work/sim$n.json" --ready-file="$work/ready$n" >/dev/null 2>&1 &
    sims+=($!)
done
for n in "${ports[@]}"; do
    for _ in $(seq 100); do [ -s "ready$n" ] && break; sleep 0.05; done
done

# Four consoles at once, their lines prefixed with their port.
echo "Burning ${#ports[@]} devices..."
for n in "${ports[@]}"; do
    (./tarn_cmd --pkg=demo.pkg --port="$n" --records=records.db --station=demo > "console$n.txt" 2>&1
     echo "exit $?" >> "console$n.txt") &
done
wait_consoles() {
    while pgrep -f "tarn_cmd --pkg=demo.pkg" >/dev/null; do sleep 0.2; done
}
wait_consoles
for n in "${ports[@]}"; do tr '\b' '\n' < "console$n.txt" | grep -E "DOWNLOADING|REBOOTING|Download|DoadLoad" | \
    sed "s/^/[COM$n] /" | grep -v '^\[COM.\] ($'; done

# Read back: each device's partitions against the images (the rest erased).
expected_md5() { { cat "$1"; head -c $(( $2 - $(stat -c %s "$1") )) /dev/zero | tr '\0' '\377'; } | md5sum | cut -d' ' -f1; }
app_md5=$(expected_md5 app.bin $((0x100000)))
fs_md5=$(expected_md5 fs.bin $((0x80000)))
for pid in "${sims[@]}"; do kill -USR1 "$pid" 2>/dev/null || true; done
sleep 0.3

printf '\n%-6s %-18s %-8s %-8s %s\n' PORT UID RESULT SECONDS READBACK
failed=0
for n in "${ports[@]}"; do
    uid=$(tail -n 1 "COMS/COM_$n/UID/COM${n}_UID.csv" 2>/dev/null | cut -d, -f1)
    result=$(grep -q "DoadLoad Success" "console$n.txt" && echo ok || echo FAILED)
    ms=$(grep -o "total time: [0-9]*" "console$n.txt" | grep -o "[0-9]*$" || echo 0)
    summary=$(tr -d ' \t\n' < "sim$n.json")
    readback=ok
    for part in "app:$app_md5" "fs:$fs_md5"; do
        echo "$summary" | grep -q "\"id\":\"${part%%:*}\"[^}]*\"md5\":\"${part#*:}\"" || readback=DIFFERS
    done
    [ "$result" = ok ] && [ "$readback" = ok ] || failed=1
    printf '%-6s %-18s %-8s %-8s %s\n' "COM$n" "${uid:--}" "$result" "$(awk -v ms="${ms:-0}" 'BEGIN{printf "%.2f", ms/1000}')" "$readback"
done
# The job records the consoles kept, as the station's report shows them.
echo
"$build/tarn_station" --report --records=records.db
exit $failed
