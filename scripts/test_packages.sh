#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# test_packages.sh OUT_DIR: the packaging stage. Builds the Debian packages
# from debian/ (dpkg-buildpackage, without the unit tests: the stages before
# ran them), checks them with lintian (-I --pedantic; any error or warning
# fails), makes a clean Debian 12 root with mmdebstrap, installs the packages
# there with /proc, /sys and /dev mounted, and runs
# tests/packaging/installed_test.sh in it: a burn by the installed
# tarn_station, a C client built with pkg-config and with CMake, the unit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
target=$out/root
jobs=$(nproc)

unmount() {
    for mount in dev sys proc; do
        mountpoint -q "$target/$mount" && umount -R "$target/$mount"
    done
    return 0
}
trap unmount EXIT
unmount
rm -rf "$out/src" "$target" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo

echo "== building the packages"
mkdir "$out/src"
(cd "$root" && git ls-files -z | tar --null -T - -c) | tar -x -C "$out/src"
(cd "$out/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) ||
    { tail -n 40 "$out/build.log"; exit 1; }
for deb in "$out"/*.deb; do
    echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
done

echo "== lintian -I --pedantic"
lintian -I --pedantic --fail-on error,warning "$out"/tarn_*.changes

echo "== a clean Debian 12 root"
# The root uses the archive the machine itself uses.
sources=/etc/apt/sources.list
[ -f /etc/apt/sources.list.d/debian.sources ] && sources=/etc/apt/sources.list.d/debian.sources
mmdebstrap --quiet --variant=apt --include=gcc,libc6-dev,cmake,make,pkg-config,systemd,man-db \
    bookworm "$target" "$sources"
mount -t proc proc "$target/proc"
mount --rbind /sys "$target/sys"
mount --rbind /dev "$target/dev"
files=$target/tmp/tarn-files
mkdir -p "$files"
debs=()
for deb in "$out"/libtarn-core1_*.deb "$out"/libtarn-core-dev_*.deb "$out"/tarn_*.deb; do
    cp "$deb" "$files/"
    debs+=("/tmp/tarn-files/$(basename "$deb")")
done
cp "$root/tests/packaging/installed_test.sh" "$root/scripts/demo_package.sh" "$root/tests/api/c_client.c" "$files/"
cp -r "$root/tests/install/client" "$files/"
before=$(chroot "$target" dpkg-query -W | wc -l)
chroot "$target" apt-get update -qq  # mmdebstrap leaves the root without package lists
chroot "$target" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
echo "installed the three packages and $(( $(chroot "$target" dpkg-query -W | wc -l) - before - 3 )) dependencies"
chroot "$target" /tmp/tarn-files/installed_test.sh /tmp/tarn-files
