#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Burn throughput through a Wine COM port: tarn_sim paced at 921600 baud, a
# WIRE_MIB MiB CODE partition ("CodeSize" 65535), burned in turns by the
# Linux tarn_cmd (the baseline) and by tarn_cmd.exe under Wine, ROUNDS
# rounds each. For both: image bytes per second of the partition write (as
# tarn_sim timed it) over the wire's 92160 bytes/s, and CPU seconds per MiB
# of the console process (wait4; wineserver's share is not in it).
#   bench/windows_throughput/run.sh [BUILD_DIR] [WIN_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
win=$(cd "${2:-$root/build-win}" && pwd)

ROUNDS=${ROUNDS:-3}
WIRE_MIB=${WIRE_MIB:-2}
BAUD=921600
WIRE_BYTES_PER_S=$((BAUD / 10))

work=$(mktemp -d "$build/bench_wine.XXXXXX")
source "$root/bench/common/burn_station.sh"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
trap 'stop_all_sims; /usr/lib/wine/wineserver64 -k 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
station_setup
cp "$win/tarn_cmd.exe" "$win/tarn_core.dll" "$work/"
write_settings 65535
make_package wire $((WIRE_MIB << 20))

# Wine keeps the low COM numbers for the machine's own serial ports.
PORT=21

# burn KIND: one device burned by the Linux console or the Windows one;
# prints "efficiency cpu_s_per_mib".
burn() {
    local console=(./tarn_cmd) sim_options=(--baud=$BAUD)
    if [ "$1" = wine ]; then
        console=(/usr/lib/wine/wine64 tarn_cmd.exe)
        sim_options+=(--wine-prefix="$WINEPREFIX")
    fi
    start_sim $PORT wire.flash.json "${sim_options[@]}"
    read -r status _ user sys < <(cd "$work" && "$build/burn_bench" run "$work/console$PORT.txt" -- \
                                      "${console[@]}" --pkg=wire.pkg --port=$PORT)
    read -r bytes t0 t1 < <(write_times $PORT)
    if [ "$status" != 0 ] || ! burn_succeeded $PORT || ! readback_ok $PORT "$work/wire.img"; then
        echo "$1 burn failed (exit $status):" >&2
        console_tail $PORT >&2
        exit 1
    fi
    stop_sim $PORT
    awk -v b="$bytes" -v t0="$t0" -v t1="$t1" -v w=$WIRE_BYTES_PER_S -v u="$user" -v s="$sys" -v mib="$WIRE_MIB" \
        'BEGIN { printf "%.4f %.4f\n", b / ((t1 - t0) / 1e9) / w, (u + s) / mib }'
}

echo "wire through Wine: ${WIRE_MIB} MiB CODE partition, simulator at $BAUD baud, $ROUNDS rounds"
: > "$work/linux.txt"
: > "$work/wine.txt"
for _ in $(seq "$ROUNDS"); do
    burn linux >> "$work/linux.txt"
    burn wine >> "$work/wine.txt"
done
printf '%-22s %-22s %s\n' console "efficiency (spread)" "CPU s/MiB (spread)"
for kind in linux wine; do
    printf '%-22s %-22s %s\n' "$([ $kind = linux ] && echo 'tarn_cmd (Linux)' || echo 'tarn_cmd.exe (Wine)')" \
        "$(ratio "$work/$kind.txt" '$1')" "$(ratio "$work/$kind.txt" '$2')"
done
printf 'Wine CPU over Linux CPU: %.2f\n' "$(awk 'NR == FNR { l[FNR] = $2; next } { r += $2 / l[FNR]; n++ } END { print r / n }' \
    "$work/linux.txt" "$work/wine.txt")"
