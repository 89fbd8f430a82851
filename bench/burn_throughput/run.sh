#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Burn throughput of tarn_cmd against tarn_sim, in three parts:
#   e2e    unpaced, a 64 MiB CODE partition with "CodeSize" 4096 and 65535:
#          the whole tarn_cmd run and its partition write (as tarn_sim timed
#          it) against the raw baseline (burn_bench baseline: the same image
#          as frames over a pseudo-terminal pair, a trivial peer answering)
#          and against the same loop talking to tarn_sim (the simulator's own
#          share), and the raw loop with a receive thread handing each reply
#          over (burn_bench handoff: the floor of an engine that hands every
#          reply over between two threads); alternating, median of ROUNDS;
#          CPU seconds per MiB of the whole tarn_cmd run (wait4: with the
#          package's check and unpacking), of tarn_cmd during its partition
#          write (all its threads, sampled), of the raw loop's sending thread
#          during its data frames (against the trivial peer and against
#          tarn_sim) and of the hand-off loop's two threads.
#   wire   the simulator paced at 921600 baud: image bytes per second of the
#          partition write over the wire's 92160 bytes/s.
#   multi  16 devices paced at 921600 burned at once by 16 consoles: total
#          throughput over 16 x one device's, and CPU seconds per MiB of the
#          16 tarn_cmd processes.
#   verify the wire part's device, the whole tarn_cmd run without and with
#          --verify (every partition read back), alternating.
# Ratios are "higher is better": baseline time / tarn time, tarn rate / wire rate.
# The sizes and rounds can be changed through ROUNDS, E2E_MIB, WIRE_MIB,
# WIRE_ROUNDS, MULTI_MIB and DEVICES in the environment.
#   bench/burn_throughput/run.sh [BUILD_DIR] [e2e|wire|multi|verify ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
parts=${*:-e2e wire multi verify}

ROUNDS=${ROUNDS:-5}
E2E_MIB=${E2E_MIB:-64}
WIRE_MIB=${WIRE_MIB:-2}
WIRE_ROUNDS=${WIRE_ROUNDS:-3}
MULTI_MIB=${MULTI_MIB:-4}
DEVICES=${DEVICES:-16}
BAUD=921600
WIRE_BYTES_PER_S=$((BAUD / 10))

work=$(mktemp -d "$build/bench_burn.XXXXXX")
source "$root/bench/common/burn_station.sh"
trap 'stop_all_sims; rm -rf "$work"' EXIT
station_setup

# burn_one N PACKAGE IMAGE [SIM OPTIONS...]: one device plugged, burned,
# checked and unplugged; prints "wall user sys write_s write_cpu_s" (the
# last 0 unless cpu_trace is set).
burn_one() {
    local n=$1 pkg=$2 image=$3
    shift 3
    start_sim "$n" "${pkg%.pkg}.flash.json" "$@"
    read -r status wall user sys < <(timed_burn "$n" "$pkg")
    read -r bytes t0 t1 < <(write_times "$n")
    local write_cpu=0
    [ -z "${cpu_trace:-}" ] || write_cpu=$(cpu_between "$n" "$t0" "$t1")
    if [ "$status" != 0 ] || ! burn_succeeded "$n" || ! readback_ok "$n" "$image"; then
        echo "burn on COM$n failed (exit $status):" >&2
        console_tail "$n" >&2
        exit 1
    fi
    stop_sim "$n"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v t0="$t0" -v t1="$t1" -v c="$write_cpu" \
        'BEGIN { printf "%.6f %.6f %.6f %.6f %.6f\n", w, u, s, (t1 - t0) / 1e9, c }'
}

part_e2e() {
    make_package e2e $((E2E_MIB << 20))
    echo "e2e: ${E2E_MIB} MiB CODE partition, unpaced, median of $ROUNDS alternating rounds (spread min..max)"
    echo "  base: the raw loop with a trivial peer; sim: the same loop against tarn_sim (its data frames);"
    echo "  tarn: the whole tarn_cmd run; write: its partition write as tarn_sim timed it (start to end"
    echo "  request, like sim). Ratios: time / time, higher is better."
    echo "  hop: the raw loop with a receive thread handing each reply over (trivial peer)."
    echo "  CPU s/MiB: tarn (whole run), write (tarn_cmd during its write), base and sim (the raw loop's"
    echo "  sending thread), hop (both its threads); CPU ratios: lower is better."
    printf '%-8s %-6s %-6s %-6s %-6s %-6s %-19s %-19s %-19s %-7s %-7s %-7s %-7s %-7s %-19s %s\n' CodeSize base_s \
        hop_s sim_s tarn_s write_s base/tarn base/write sim/write tarn write base sim hop "write/sim CPU" \
        "hop/base CPU"
    local size round cpu_trace=1
    for size in 4096 65535; do
        write_settings "$size"
        : > "$work/e2e_$size.txt"
        for round in $(seq "$ROUNDS"); do
            read -r base_wall base_cpu < <("$build/burn_bench" baseline "$work/e2e.img" "$size")
            read -r hop_wall hop_cpu < <("$build/burn_bench" handoff "$work/e2e.img" "$size")
            start_sim 2 e2e.flash.json --stage=downloader
            read -r sim_wall sim_cpu < <("$build/burn_bench" sim "$(cut -d' ' -f2 "$work/ready2")" "$work/e2e.img" \
                "$size")
            stop_sim 2
            read -r wall user sys write_s write_cpu < <(burn_one 1 e2e.pkg "$work/e2e.img")
            echo "$base_wall $base_cpu $sim_wall $wall $user $sys $write_s $sim_cpu $write_cpu $hop_wall $hop_cpu" \
                >> "$work/e2e_$size.txt"
        done
        column_of "$work/e2e_$size.txt" '"  rounds: base " $1 ", hop " $10 ", sim " $3 ", tarn " $4 ", write " $7 \
            "; CPU: write " $9 ", sim " $8 ", base " $2 ", hop " $11' >&2
        local f="$work/e2e_$size.txt"
        printf '%-8s %-6.3f %-6.3f %-6.3f %-6.3f %-6.3f %-19s %-19s %-19s %-7.4f %-7.4f %-7.4f %-7.4f %-7.4f %-19s %s\n' \
            "$size" "$(column_of "$f" '$1' | median)" "$(column_of "$f" '$10' | median)" \
            "$(column_of "$f" '$3' | median)" "$(column_of "$f" '$4' | median)" "$(column_of "$f" '$7' | median)" \
            "$(ratio "$f" '$1 / $4')" "$(ratio "$f" '$1 / $7')" "$(ratio "$f" '$3 / $7')" \
            "$(column_of "$f" "(\$5 + \$6) / $E2E_MIB" | median)" "$(column_of "$f" "\$9 / $E2E_MIB" | median)" \
            "$(column_of "$f" "\$2 / $E2E_MIB" | median)" "$(column_of "$f" "\$8 / $E2E_MIB" | median)" \
            "$(column_of "$f" "\$11 / $E2E_MIB" | median)" "$(ratio "$f" '$9 / $8')" "$(ratio "$f" '$11 / $2')"
    done
}

part_wire() {
    make_package wire $((WIRE_MIB << 20))
    echo "wire: ${WIRE_MIB} MiB CODE partition, simulator at $BAUD baud ($WIRE_BYTES_PER_S bytes/s), $WIRE_ROUNDS rounds"
    printf '%-9s %-11s %-22s\n' CodeSize "image B/s" "efficiency (spread)"
    local size round
    for size in 65535 4096; do
        write_settings "$size"
        : > "$work/wire_$size.txt"
        for round in $(seq "$WIRE_ROUNDS"); do
            read -r _ _ _ write_s _ < <(burn_one 1 wire.pkg "$work/wire.img" --baud=$BAUD)
            awk -v b=$((WIRE_MIB << 20)) -v t="$write_s" -v w=$WIRE_BYTES_PER_S \
                'BEGIN { printf "%.1f %.4f\n", b / t, b / t / w }' >> "$work/wire_$size.txt"
        done
        local f="$work/wire_$size.txt"
        printf '%-9s %-11.0f %-6.4f (%s)\n' "$size" "$(column_of "$f" '$1' | median)" \
            "$(column_of "$f" '$2' | median)" "$(column_of "$f" '$2' | spread)"
    done
}

part_multi() {
    local size=65535 n
    make_package multi $((MULTI_MIB << 20))
    write_settings "$size"
    echo "multi: $DEVICES devices at $BAUD baud, ${MULTI_MIB} MiB each, CodeSize $size"
    read -r _ _ _ single_s _ < <(burn_one 1 multi.pkg "$work/multi.img" --baud=$BAUD)
    for n in $(seq "$DEVICES"); do start_sim "$n" multi.flash.json --baud=$BAUD; done
    local consoles=()
    for n in $(seq "$DEVICES"); do
        timed_burn "$n" multi.pkg > "$work/multi_run$n.txt" &
        consoles+=($!)
    done
    wait "${consoles[@]}"
    local failed=0 first=0 last=0 cpu=0
    for n in $(seq "$DEVICES"); do
        read -r status wall user sys < "$work/multi_run$n.txt"
        read -r bytes t0 t1 < <(write_times "$n")
        if [ "$status" != 0 ] || ! burn_succeeded "$n" || ! readback_ok "$n" "$work/multi.img"; then
            echo "COM$n failed (exit $status):" >&2
            console_tail "$n" >&2
            failed=$((failed + 1))
        fi
        echo "$t0 $t1 $user $sys"
    done > "$work/multi.txt"
    stop_all_sims
    awk -v b=$((MULTI_MIB << 20)) -v mib="$MULTI_MIB" -v d="$DEVICES" -v single="$single_s" -v failed="$failed" '
        NR == 1 || $1 < first { first = $1 } NR == 1 || $2 > last { last = $2 } { cpu += $3 + $4 }
        END {
            total = d * b / ((last - first) / 1e9); one = b / single
            printf "one device alone: %.0f B/s; %d at once: %.0f B/s total (first start to last end)\n", one, d, total
            printf "total / (%d x one) = %.3f; CPU of the %d tarn_cmd: %.4f s per MiB; failed burns: %d\n",
                   d, total / (d * one), d, cpu / (d * mib), failed }' "$work/multi.txt"
}

part_verify() {
    make_package verify $((WIRE_MIB << 20))
    write_settings 65535
    echo "verify: ${WIRE_MIB} MiB CODE partition at $BAUD baud, the whole tarn_cmd run without and with --verify,"
    echo "  $WIRE_ROUNDS alternating rounds"
    : > "$work/verify.txt"
    local round option status wall line
    for round in $(seq "$WIRE_ROUNDS"); do
        line=""
        for option in "" --verify; do
            start_sim 1 verify.flash.json --baud=$BAUD
            read -r status wall _ _ < <(timed_burn 1 verify.pkg $option)
            if [ "$status" != 0 ] || ! burn_succeeded 1 || ! readback_ok 1 "$work/verify.img"; then
                echo "burn ${option:-without --verify} failed (exit $status):" >&2
                console_tail 1 >&2
                exit 1
            fi
            stop_sim 1
            line="$line $wall"
        done
        echo "$line" >> "$work/verify.txt"
    done
    local f="$work/verify.txt"
    printf 'plain %.3f s, --verify %.3f s: --verify / plain = %s\n' "$(column_of "$f" '$1' | median)" \
        "$(column_of "$f" '$2' | median)" "$(ratio "$f" '$2 / $1')"
}

for part in $parts; do "part_$part"; echo; done
