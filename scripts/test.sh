#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up the machine, then builds and runs the whole test suite twice, a
# normal build and one with AddressSanitizer + UndefinedBehaviorSanitizer,
# the Windows build under Wine, the fuzz targets for a minute each, the burn
# engine's tests once more under ThreadSanitizer, and the Debian packages in
# a clean Debian 12 root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
# playwright-core for the browser test, exactly as package-lock.json pins it.
(cd "$root/tests/dashboard_browser" && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
"$root/scripts/build.sh" "$root/build" -DTARN_BUILD_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

# The Windows programs, cross-built with mingw-w64 and run under Wine against
# the simulator of the normal build.
"$root/scripts/build_windows.sh" "$root/build-win"
"$root/scripts/test_windows.sh" "$root/build-win" "$root/build"

"$root/scripts/build.sh" "$root/build-asan" -DTARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")

# The fuzz targets, built with clang, a minute each on their corpus (with
# the packages the normal build's tests wrote).
"$root/scripts/fuzz.sh" "$root/build-fuzz" 60 "$root/build"

# ThreadSanitizer build of the burn engine's tests and the programs they
# drive, and the JSON family's end in the middle of a burn (its other cases
# count threads, which the sanitizer's own thread upsets).
burn_tests="burn_api_test burn_flow_test burn_cmd_test cali_test burn_engine_test"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DTARN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-tsan" --target tarn_cmd tarn_sim tarn_pack tarn_core json_api_test $burn_tests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" ctest --output-on-failure -j "$jobs" \
    -R "^(${burn_tests// /|}|json_api_test.JsonApiTest.ProcessEndsMidBurnWithoutStop)")

# The Debian packages: built from debian/, checked by lintian, installed into
# a clean Debian 12 root where the installed station burns a simulated device.
"$root/scripts/test_packages.sh" "$root/build-deb"
