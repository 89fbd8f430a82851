#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# fuzz.sh FUZZ_DIR [SECONDS] [SEED_BUILD]: builds the libFuzzer targets
# (tests/fuzz_*) with clang into FUZZ_DIR and runs each for SECONDS (default
# 60) on its corpus: the seeds its build generates, the inputs kept under its
# crashes/ folder and, given SEED_BUILD (a normal build whose tests have
# run), the packages the package tests wrote there. Fails on the first
# crash, leak or input that takes longer than 10 s; the input that did it is
# left in FUZZ_DIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
seconds=${2:-60}
seed_build=${3:-}

targets=()
for source in "$root"/tests/fuzz_*/; do
    targets+=("$(basename "$source")")
done
# Each target's generated seeds come with its build (fuzz_receiver_seeds).
build_targets=("${targets[@]}")
[ -d "$root/tests/fuzz_receiver" ] && build_targets+=(fuzz_receiver_seeds)
# -O1 without debug information: the build is most of this stage's time.
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DTARN_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS_FUZZ=-O1 -DCMAKE_CXX_FLAGS_FUZZ=-O1 \
    -- "${build_targets[@]}"

mkdir -p "$dir/artifacts"
# The targets run side by side, one core each.
pids=()
for target in "${targets[@]}"; do
    # New inputs go to a scratch folder of the build; the others are read only.
    scratch="$dir/corpus/$target"
    mkdir -p "$scratch"
    corpus=("$scratch")
    for extra in "$dir/tests/$target/corpus" "$root/tests/$target/crashes" \
                 ${seed_build:+"$seed_build/tests/$target/seeds"}; do
        [ -d "$extra" ] && corpus+=("$extra")
    done
    echo "== $target: ${seconds} s on ${corpus[*]}"
    "$dir/tests/$target/$target" -max_total_time="$seconds" -timeout=10 -max_len=70000 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${corpus[@]}" \
        >"$dir/artifacts/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -E '^stat::number_of_executed_units' "$dir/artifacts/$target.log" | awk '{print $2}') inputs, no crash"
    else
        tail -n 40 "$dir/artifacts/$target.log"
        echo "$target failed: keep the input it names in tests/$target/crashes/" >&2
        failed=1
    fi
done
exit $failed
