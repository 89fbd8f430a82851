#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Re-plug soak of the port watch: one tarn_station burns DEVICES simulated
# devices, each unplugged and plugged in again on its socket as soon as its
# burn ends, PLUGS times, with gaps cycling through 0, 1, 5, 20 and 100 ms,
# while LOAD busy processes keep every core of the machine loaded.
# Counted from the station's own events and the simulators' summaries:
# plug-ins missed (a device plugged in that got no job), false removals
# (a job ended as "USB REMOVED", 268, though no device was pulled out
# during a burn), failed jobs by code, and the station's resident memory over the
# run (sampled every 2 s; flat means its last samples are no higher than
# those after the first quarter).
#   bench/soak/replug_station.sh [BUILD_DIR] [DEVICES] [PLUGS] [LOAD]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
devices=${2:-16}
plugs=${3:-300}
load=${4:-$(nproc)}

work=$(mktemp -d "$build/bench_replug.XXXXXX")
source "$root/bench/common/burn_station.sh"
station=
hogs=()
trap '[ -s "$work/station.err" ] && tail -n 5 "$work/station.err" >&2; for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done; [ -n "$station" ] && kill "$station" 2>/dev/null
      stop_all_sims; wait 2>/dev/null; rm -rf "$work"' EXIT
make_package soak $((64 << 10))
write_settings 65535

# The gaps between one device's plug-ins: 0, 1, 5, 20, 100 ms, over and over.
cycle=(0 1 5 20 100)
gaps=
for i in $(seq $((plugs - 1))); do gaps+="${gaps:+,}${cycle[$(((i - 1) % 5))]}"; done

for i in $(seq "$load"); do
    (while :; do :; done) &
    hogs+=($!)
done
"$build/tarn_station" --pkg="$work/soak.pkg" --config-dir="$work" --json --records=off \
    > "$work/events.jsonl" 2> "$work/station.err" &
station=$!
: > "$work/rss_kib.txt"
start=$(date +%s.%N)
for n in $(seq "$devices"); do
    # After its last plug-in the device ends once the host has closed it.
    start_sim "$n" soak.flash.json --replug="$gaps" --exit-on-close=0
done

# Until every device has had all its plug-ins burned, or nothing has moved
# for a minute (a plug-in that no job takes leaves its device waiting).
last_count=-1
quiet=0
while :; do
    running=0
    for n in "${!sim_pid[@]}"; do kill -0 "${sim_pid[$n]}" 2>/dev/null && running=$((running + 1)); done
    [ "$running" = 0 ] && break
    awk '/^VmRSS/ { print $2 }' "/proc/$station/status" >> "$work/rss_kib.txt"
    count=$(grep -c '"event":"job_end"' "$work/events.jsonl" || true)
    if [ "$count" = "$last_count" ]; then quiet=$((quiet + 2)); else quiet=0; fi
    last_count=$count
    [ "$quiet" -ge 60 ] && break
    sleep 2
done
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
hogs=()
kill -INT "$station"
wait "$station" || true
station=
stop_all_sims

plugged=0
for n in $(seq "$devices"); do
    p=$(summary_compact "$n" | grep -o '"plugs":[0-9]*' | cut -d: -f2)
    plugged=$((plugged + ${p:-0}))
done
ends=$(grep -c '"event":"job_end"' "$work/events.jsonl" || true)
good=$(grep '"event":"job_end"' "$work/events.jsonl" | grep -c '"ok":true' || true)
removed=$(grep '"event":"job_end"' "$work/events.jsonl" | grep -c '"code":268' || true)
downs=$(grep -c '"event":"port_down"' "$work/events.jsonl" || true)
samples=$(wc -l < "$work/rss_kib.txt")
quarter=$((samples / 4 > 0 ? samples / 4 : 1))
rss_early=$(sed -n "${quarter}p" "$work/rss_kib.txt")
rss_late=$(tail -n 1 "$work/rss_kib.txt")
rss_max=$(sort -n "$work/rss_kib.txt" | tail -n 1)

echo "re-plug soak: $devices devices x $plugs plug-ins, gaps 0/1/5/20/100 ms, $load busy processes, ${elapsed} s"
printf '%-9s %-7s %-7s %-9s %-15s %-9s %s\n' plug-ins burned failed missed "false removals" port_down "station RSS KiB (at 1/4, last, max)"
printf '%-9s %-7s %-7s %-9s %-15s %-9s %s\n' "$plugged" "$good" "$((ends - good))" "$((plugged - ends))" "$removed" \
    "$downs" "$rss_early, $rss_late, $rss_max"
if [ "$good" != "$ends" ]; then
    # Under a heavy load the device's own time-outs (the boot ROM answers a
    # handshake within milliseconds) fail jobs; those are not the port watch's.
    echo "failed jobs by code:"
    grep '"event":"job_end"' "$work/events.jsonl" | grep -v '"ok":true' | grep -o '"code":[0-9]*,"text":"[^"]*"' |
        sort | uniq -c
fi
# The port watch's own figures: every plug-in seen, no present device called removed.
[ "$plugged" = $((devices * plugs)) ] && [ "$ends" = "$plugged" ] && [ "$removed" = 0 ]
