# SPDX-License-Identifier: Apache-2.0
# Shell helpers shared by the burn benchmarks (sourced, not run): a station
# directory with tarn_cmd and its settings, a package made by tarn_pack from
# generated images, simulated devices attached through its ports.d, timed
# burns and figures read from the simulators' summaries.
# The sourcing script sets $build (the build tree) and $work (the station).

# station_setup: tarn_cmd in the station, so the station is its configuration directory.
station_setup() {
    ln -sf "$build/tarn_cmd" "$work/tarn_cmd"
}

# write_settings CODESIZE [LEVEL]: the sample settings with the given data
# packet length and log level.
write_settings() {
    cat > "$work/Setting.json" <<JSON
{"Setting": {"AutoDL": "1", "BackupCali": "0", "Baud": "921600", "BurnPortFilter": "Sim USB",
 "EraseAll": "0", "Level": "${2:-0}", "LogFileSize": "50", "LogFileNum": "5", "UartBurn": "0",
 "MdlSize": "4096", "CodeSize": "$1", "SaveCali": "0", "OverwriteCaliFile": "0"}}
JSON
}

# make_package NAME IMAGE_BYTES: NAME.pkg with the boot ROM step, a downloader
# and one CODE partition "app" filled exactly by a random image (NAME.img),
# and NAME.flash.json, the simulated flash that holds it.
make_package() {
    local name=$1 bytes=$2
    head -c 40000 /dev/urandom > "$work/$name.fdl"
    head -c "$bytes" /dev/urandom > "$work/$name.img"
    cat > "$work/$name.manifest.json" <<JSON
{"project": "bench", "members": [
  {"id": "init", "type": "INIT"},
  {"id": "fdl", "type": "DL", "file": "$name.fdl", "base": "0x80000000"},
  {"id": "app", "type": "CODE", "file": "$name.img", "part_id": "app", "size": "$bytes"}]}
JSON
    cat > "$work/$name.flash.json" <<JSON
{"partitions": [{"id": "ptable", "size": 4096}, {"id": "calibration", "size": 65536},
 {"id": "factory", "size": 65536}, {"id": "app", "size": $bytes}]}
JSON
    (cd "$work" && "$build/tarn_pack" create "$name.manifest.json" "$name.pkg" >/dev/null)
}

# start_sim N FLASH [OPTIONS...]: a device on COMN; returns once its ports.d
# entry exists. Its pid is in sim_pid[N], its summary in $work/simN.json.
declare -A sim_pid
start_sim() {
    local n=$1 flash=$2
    shift 2
    rm -f "$work/ready$n" "$work/sim$n.json"
    "$build/tarn_sim" --config-dir="$work" --com="COM$n" --uid="BENCH-$n" --flash="$work/$flash" \
        --summary="$work/sim$n.json" --ready-file="$work/ready$n" "$@" >/dev/null 2>"$work/sim$n.err" &
    sim_pid[$n]=$!
    local tries
    for tries in $(seq 200); do
        [ -s "$work/ready$n" ] && return 0
        sleep 0.05
    done
    echo "tarn_sim on COM$n did not start: $(cat "$work/sim$n.err")" >&2
    return 1
}

# stop_sim N: ends the device and waits for it (its summary is final then).
stop_sim() {
    kill "${sim_pid[$1]}" 2>/dev/null || true
    wait "${sim_pid[$1]}" 2>/dev/null || true
    unset "sim_pid[$1]"
}

stop_all_sims() {
    local n
    for n in "${!sim_pid[@]}"; do stop_sim "$n"; done
}

# timed_burn N PACKAGE: burns COMN with tarn_cmd; its output goes to
# $work/consoleN.txt; prints "exit wall user sys" of the tarn_cmd process.
# With cpu_trace set, the console's CPU time is sampled into $work/cpuN.txt
# (see cpu_between).
timed_burn() {
    (cd "$work" && "$build/burn_bench" run "$work/console$1.txt" ${cpu_trace:+"$work/cpu$1.txt"} -- \
        ./tarn_cmd --pkg="$2" --port="$1" "${@:3}")
}

# cpu_between N T0 T1: CPU seconds the console on COMN spent between the
# monotonic times T0 and T1 (ns), from its samples: the last one at or before
# T0 to the first one at or after T1.
cpu_between() {
    awk -v t0="$2" -v t1="$3" '$1 <= t0 { c0 = $2 } $1 >= t1 && c1 == "" { c1 = $2 }
        END { printf "%.6f\n", (c1 - c0) / 1e9 }' "$work/cpu$1.txt"
}

# summary_compact N: the device's summary on one line without blanks.
summary_compact() { tr -d ' \t\n' < "$work/sim$1.json"; }

# write_times N: "bytes startNs endNs" of the device's last write of "app".
write_times() {
    summary_compact "$1" | grep -o '"id":"app","bytes":[0-9.e+]*,"startNs":[0-9.e+]*,"endNs":[0-9.e+]*' |
        tail -n 1 | tr ':,' '  ' | awk '{ printf "%.0f %.0f %.0f\n", $4, $6, $8 }'
}

# image_crc IMAGE: the CRC-32 of IMAGE (zlib's, from gzip's trailer), worked out once.
image_crc() {
    [ -s "$1.crc32" ] || gzip -1 -c "$1" | tail -c 8 | od -An -tu4 -N4 | tr -d ' ' > "$1.crc32"
    cat "$1.crc32"
}

# readback_ok N IMAGE: whether the device's "app" partition holds exactly
# IMAGE, by the CRC-32 its summary reports.
readback_ok() {
    summary_compact "$1" | grep -q "\"id\":\"app\",\"size\":[0-9.e+]*,\"bytesWritten\":[0-9.e+]*,\"crc32\":$(image_crc "$2"),"
}

# console_tail N: the last lines of the console's output, without the
# percentage updates.
console_tail() { tr '\b' '\n' < "$work/console$1.txt" | grep -v -e '^ *$' -e '^([0-9]*%)$' | tail -n 12; }

# burn_succeeded N: the console's success line.
burn_succeeded() { grep -q "DoadLoad Success" "$work/console$1.txt"; }

# column_of FILE EXPR: EXPR (awk, over $1, $2, ...) for every line of FILE.
column_of() { awk "{ print $2 }" "$1"; }

# median: the median of the numbers on standard input; spread: "min..max".
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }

# ratio FILE EXPR: "median (min..max)" of EXPR over the lines of FILE.
ratio() { printf '%.3f (%s)' "$(column_of "$1" "$2" | median)" "$(column_of "$1" "$2" | spread)"; }
