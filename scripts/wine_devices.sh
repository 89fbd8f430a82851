# SPDX-License-Identifier: Apache-2.0
# wine_devices.sh: sourced by the Windows demonstration and the Wine stage.
# A Wine prefix of their own and simulated devices mapped into it: each
# device is tarn_sim (the Linux program) on a pseudo-terminal, which it links
# into the prefix as dosdevices/comN and describes in ports.d.
# Needs: $work (scratch directory, removed by wine_cleanup), $linux (the
# Linux build with tarn_sim), $sim_dir (the station folder whose ports.d the
# devices join; may change between devices).

wine=/usr/lib/wine/wine64
sims=()

wine_cleanup() {  # the devices and the prefix's server ended, $work removed
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}

wine_prefix() {  # a prefix in $work/prefix: no display, no desktop integration, no Mono or Gecko downloads
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    # Wine takes its code pages from the locale: UTF-8 for file names and
    # arguments, and ANSI code page 1252, whichever locale the machine has.
    export LC_ALL=C.UTF-8
    unset DISPLAY WAYLAND_DISPLAY
    "$wine" wineboot --init >/dev/null 2>&1
}

start_sim() {  # start_sim N [options...]: the device on COMN, ready when this returns; its pid is last in sims
    local n=$1; shift
    rm -f "$sim_dir/ready$n"
    "$linux/tarn_sim" --config-dir="$sim_dir" --com="COM$n" --wine-prefix="$WINEPREFIX" --uid="WINE-DEVICE-0$n" \
        --summary="$sim_dir/sim$n.json" --ready-file="$sim_dir/ready$n" "$@" >"$sim_dir/sim$n.log" 2>&1 &
    sims+=($!)
    for _ in $(seq 100); do [ -s "$sim_dir/ready$n" ] && return; sleep 0.05; done
    echo "FAILED: tarn_sim on COM$n did not start"
    exit 1
}
