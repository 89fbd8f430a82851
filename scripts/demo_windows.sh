#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo_windows.sh: the burn demonstration of the Windows build, under Wine.
# Cross-builds tarn_core.dll and tarn_station.exe (scripts/build_windows.sh,
# into build-win), builds the Linux simulator and package tool (into build),
# then, in a Wine prefix of its own, tarn_station.exe burns four simulated
# devices (--count=4) and reports the job records it kept. Everything runs in
# a scratch directory, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DTARN_BUILD_TESTS=OFF -- tarn_sim tarn_pack
"$root/scripts/build_windows.sh" "$root/build-win" -- tarn_core tarn_station
linux=$root/build
win=$root/build-win

work=$(mktemp -d)
source "$root/scripts/wine_devices.sh"
trap wine_cleanup EXIT
echo "Making a Wine prefix..."
wine_prefix

# The station folder: tarn_station.exe and tarn_core.dll with the sample
# settings beside them, and a package from generated images.
sim_dir="$work/station"
mkdir -p "$sim_dir"
cp "$win/tarn_station.exe" "$win/tarn_core.dll" "$root/config/sim/Setting.json" "$root/config/sim/Factory.json" \
    "$sim_dir/"
cd "$sim_dir"
source "$root/scripts/demo_package.sh"
make_demo_package "$linux"

for n in 1 2 3 4; do start_sim "$n"; done
echo "Burning four devices with tarn_station.exe under Wine..."
status=0
"$wine" tarn_station.exe --pkg=demo.pkg --count=4 --station=wine-demo || status=$?
echo
"$wine" tarn_station.exe --report
exit $status
