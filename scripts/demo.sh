#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up the machine, builds tarn and runs the main job: a package made with
# tarn_pack from generated images is burned into four simulated devices at
# once by four consoles; then the devices are read back and a table shows
# port, UID, result and seconds. With --dashboard, the station with its
# dashboard at http://127.0.0.1:8080/ burns devices that keep coming instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only the programs the demonstrations run, not the tests.
"$root/scripts/build.sh" "$root/build" -DTARN_BUILD_TESTS=OFF -- tarn_cmd tarn_core tarn_sim tarn_pack tarn_station
[ "${1:-}" = --dashboard ] && exec "$root/scripts/demo_dashboard.sh" "$root/build"
exec "$root/scripts/demo_burn.sh" "$root/build"
