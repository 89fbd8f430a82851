#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite twice, a
# normal build and one with AddressSanitizer + UndefinedBehaviorSanitizer,
# and the burn engine's tests once more under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc)
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" "$root/build-asan" -DTARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")

# ThreadSanitizer build of the burn engine's tests, the JSON family's and the
# programs they drive.
burn_tests="burn_api_test burn_flow_test burn_cmd_test cali_test json_api_test"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DTARN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-tsan" --target tarn_cmd tarn_sim tarn_pack tarn_core $burn_tests
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -R "^(${burn_tests// /|})")
