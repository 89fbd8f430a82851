#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# test_windows.sh WIN_BUILD LINUX_BUILD: the Windows programs under Wine,
# in a Wine prefix of their own, against the Linux device simulator. Each
# simulated device is a pseudo-terminal that tarn_sim links into the prefix
# as dosdevices/comN and describes in the station's ports.d.
#  1. tarn_pack.exe builds the package; tarn_cmd.exe --port=N burns one
#     device, whose flash must read back as the images (one of them all
#     XON/XOFF bytes).
#     The same from a station folder and a package whose names hold
#     letters beyond ASCII.
#     With a trust store beside Setting.json, tarn_cmd.exe burns a package
#     signed by openssl and checked by CNG, and refuses the same package
#     with one byte changed; tarn_pack.exe verify --trusted names the
#     same key id as OpenSSL does.
#     With an identity layout and SQLite records, tarn_cmd.exe gives two
#     devices their own serial and MAC addresses, byte for byte in their
#     identity partitions; the first, burned again, gets the same ones, and
#     tarn_station.exe --report --serial finds its two jobs.
#  2. Four tarn_cmd.exe burn four devices at once.
#  3. A device pulled out mid-burn ends its console with "USB REMOVED" in
#     bounded time.
#  4. tarn_station.exe --count=4 burns four devices in plain lines from a
#     configuration folder named with letters beyond ASCII, serves its
#     dashboard meanwhile, and its records (an SQLite file) report them, as
#     they report the job of tarn_cmd.exe --records= in step 1.
#  5. The tests of the Windows build pass under Wine.
#  6. The installer (scripts/package_windows.sh) installs silently into
#     Program Files, the installed tarn_cmd.exe burns a device, and the
#     uninstaller removes it silently, leaving nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)

work=$(mktemp -d)
source "$root/scripts/wine_devices.sh"
trap wine_cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

started=$(date +%s)
wine_prefix
echo "Wine prefix ready in $(( $(date +%s) - started )) s"

# The station: tarn_cmd.exe and tarn_core.dll with the sample settings beside them.
station="$work/station"
mkdir -p "$station"
cp "$win/tarn_cmd.exe" "$win/tarn_core.dll" "$win/tarn_pack.exe" "$win/tarn_station.exe" "$station/"
cp "$root/config/sim/Setting.json" "$root/config/sim/Factory.json" "$station/"
cd "$station"
source "$root/scripts/demo_package.sh"
make_demo_package "$linux"
# The application image is all XON and XOFF bytes (0x11, 0x13): a line with
# software flow control on would swallow them or stall on them.
perl -e 'print "\x11\x13" x 150000' > app.bin
"$linux/tarn_pack" create manifest.json demo.pkg >/dev/null
"$wine" tarn_pack.exe create manifest.json winpack.pkg > pack.txt 2>&1 || { cat pack.txt; fail "tarn_pack.exe create"; }
cmp -s demo.pkg winpack.pkg || fail "tarn_pack.exe wrote another package than tarn_pack"

expected_md5() { { cat "$1"; head -c $(( $2 - $(stat -c %s "$1") )) /dev/zero | tr '\0' '\377'; } | md5sum | cut -d' ' -f1; }
app_md5=$(expected_md5 app.bin $((0x100000)))
fs_md5=$(expected_md5 fs.bin $((0x80000)))

sim_dir=$station  # where start_sim attaches the devices and keeps their summaries

burn() {  # burn N [options...]: tarn_cmd.exe on COMN, its console in consoleN.txt
    local n=$1; shift
    timeout 120 "$wine" tarn_cmd.exe --pkg=demo.pkg --port="$n" "$@" > "console$n.txt" 2>&1 || true
}

read_back_ok() {  # read_back_ok N: the device's partitions hold the images
    local pid=$1 n=$2
    kill -USR1 "$pid"
    for _ in $(seq 40); do [ -s "$sim_dir/sim$n.json" ] && break; sleep 0.05; done
    sleep 0.2
    local summary
    summary=$(tr -d ' \t\n' < "$sim_dir/sim$n.json")
    for part in "app:$app_md5" "fs:$fs_md5"; do
        echo "$summary" | grep -q "\"id\":\"${part%%:*}\"[^}]*\"md5\":\"${part#*:}\"" || return 1
    done
}

console_lines() { tr '\b' '\n' < "$1" | tr -d '\r' | grep -E "DOWNLOADING|REBOOTING|DoadLoad|GetLastError" | grep -v '^($' || true; }

# 1. One device.
started=$(date +%s)
start_sim 5
burn 5 --records=cmd.db --station=wine-cmd
console_lines console5.txt | sed 's/^/[COM5] /'
grep -q "DoadLoad Success" console5.txt || { cat console5.txt; fail "burn on COM5"; }
read_back_ok "${sims[-1]}" 5 || fail "COM5 reads back other data than the images"
echo "one device: ok ($(( $(date +%s) - started )) s)"

# 1b. Letters beyond ASCII: tarn_pack.exe builds a package into a folder
# named so, from an image named so, and tarn_cmd.exe burns it from a
# station folder named so and builds a new package from it. Among the
# letters are two that code page 1252 places where Latin-1 has control
# codes (€ is 0x80, œ 0x9C).
started=$(date +%s)
acp=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
      tr -d '\r' | awk '$1 == "ACP" { print $3 }')
[ "$acp" = 1252 ] || fail "the Wine prefix's ANSI code page is '$acp', not 1252"
station="$work/Prüfstand-€"
sim_dir=$station
mkdir -p "$station/Pakete-ü"
cp tarn_cmd.exe tarn_core.dll tarn_pack.exe Setting.json Factory.json fdl.bin fs.bin "$station/"
cp app.bin "$station/Bild-é.bin"
sed 's/"app.bin"/"Bild-é.bin"/' manifest.json > "$station/manifest.json"
cd "$station"
"$wine" tarn_pack.exe create manifest.json 'Pakete-ü/Firmwäre-œ.pkg' > pack.txt 2>&1 ||
    { cat pack.txt; fail "tarn_pack.exe create into Pakete-ü"; }
"$wine" tarn_pack.exe verify 'Pakete-ü/Firmwäre-œ.pkg' | grep -q '^OK: ' || fail "tarn_pack.exe verify of Firmwäre-œ.pkg"
start_sim 8
timeout 120 "$wine" tarn_cmd.exe --pkg='Pakete-ü/Firmwäre-œ.pkg' --port=8 > console8.txt 2>&1 || true
grep -q "DoadLoad Success" console8.txt || { cat console8.txt; fail "burn from $station"; }
read_back_ok "${sims[-1]}" 8 || fail "COM8 reads back other data than the images"
# The work directory lies below the station folder, under no other spelling of its name.
[ -f COMS/COM_8/applogs/applogs.txt ] && [ -s COMS/COM_8/UID/COM8_UID.csv ] || fail "no work directory in $station"
[ "$(find "$work" -maxdepth 1 -name 'Pr*' | wc -l)" = 1 ] || fail "a folder beside $station: $(ls "$work")"
# A new package from it with the image replaced, both named so.
"$wine" tarn_cmd.exe --build --pkg='Pakete-ü/Firmwäre-œ.pkg' --newpkg='Pakete-ü/Neu-€.pkg' --partid=app \
    --img='Bild-é.bin' > build.txt 2>&1 || true
grep -q "Build Success" build.txt || { cat build.txt; fail "tarn_cmd.exe --build into Pakete-ü"; }
"$wine" tarn_pack.exe verify 'Pakete-ü/Neu-€.pkg' | grep -q '^OK' || fail "tarn_pack.exe verify of Neu-€.pkg"
echo "station and package named with letters of code page $acp: ok ($(( $(date +%s) - started )) s)"
station="$work/station"
sim_dir=$station
cd "$station"

# 1c. Signed packages, checked with the platform's CNG.
started=$(date +%s)
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out release.key 2>/dev/null
mkdir -p trusted_keys
openssl pkey -in release.key -pubout -out trusted_keys/release.pem
key_id=$(openssl pkey -pubin -in trusted_keys/release.pem -outform DER | sha256sum | cut -c1-16)
cp demo.pkg signed.pkg
openssl dgst -sha256 -sign release.key -out signed.pkg.sig signed.pkg
"$wine" tarn_pack.exe verify signed.pkg --trusted=trusted_keys > verify.txt 2>&1 || true
grep -q "^OK, signed by $key_id: signed.pkg" verify.txt || { cat verify.txt; fail "tarn_pack.exe verify --trusted"; }
"$wine" tarn_pack.exe sign --key=release.key signed.pkg > sign.txt 2>&1 && fail "tarn_pack.exe signed a package"
grep -q "does not make them" sign.txt || { cat sign.txt; fail "tarn_pack.exe sign said nothing of why"; }
start_sim 9
timeout 120 "$wine" tarn_cmd.exe --pkg=signed.pkg --port=9 > console9.txt 2>&1 || true
grep -q "package signed by $key_id" console9.txt || { cat console9.txt; fail "COM9: no signer named"; }
grep -q "DoadLoad Success" console9.txt || { cat console9.txt; fail "burn of the signed package on COM9"; }
read_back_ok "${sims[-1]}" 9 || fail "COM9 reads back other data than the images"
cp signed.pkg tampered.pkg
cp signed.pkg.sig tampered.pkg.sig
# One bit of the last image, which no package check covers (demo.pkg has none).
perl -e 'open my $f, "+<", $ARGV[0] or die; seek $f, -5000, 2; read $f, my $b, 1; seek $f, -5000, 2;
         print $f chr(ord($b) ^ 1)' tampered.pkg
timeout 60 "$wine" tarn_cmd.exe --pkg=tampered.pkg --port=9 > tampered.txt 2>&1 || true
grep -q "package refused, signature does not match" tampered.txt || { cat tampered.txt; fail "tampered package not refused"; }
grep -q "Detecting" tampered.txt && fail "the tampered package went on to a device"
rm -r trusted_keys release.key
# The device is done: unplugged before the next step's devices arrive (left
# attached after the refused run, it has seen a burn on another port fail).
kill "${sims[-1]}"
wait "${sims[-1]}" 2>/dev/null || true
echo "signed package burned, tampered one refused: ok ($(( $(date +%s) - started )) s)"

# 1d. Provisioning: a package whose "identity" member is the template (32
# bytes of 0xEE), a flash with that partition, and a layout of a serial,
# two MAC addresses and a check value; the identities come from id.db.
started=$(date +%s)
perl -e 'print "\xEE" x 32' > identity.bin
cat > id_manifest.json <<'JSON'
{"project": "ident", "members": [
  {"id": "init", "type": "INIT"},
  {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
  {"id": "identity", "type": "CODE", "file": "identity.bin", "part_id": "identity", "size": "0x1000"}]}
JSON
"$linux/tarn_pack" create id_manifest.json ident.pkg >/dev/null
cat > id_flash.json <<'JSON'
{"partitions": [{"id": "ptable", "size": 4096}, {"id": "calibration", "size": 65536},
                {"id": "factory", "size": 65536}, {"id": "identity", "size": 4096}]}
JSON
cat > id_layout.json <<'JSON'
{"partition": "identity", "fields": [
  {"name": "serial", "kind": "text", "offset": 0, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": 99},
  {"name": "mac", "kind": "mac", "offset": 12, "count": 2, "first": "02:00:00:00:00:10", "last": "02:00:00:00:00:ff"},
  {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]}
JSON
expected_identity() {  # expected_identity N: the image of serial N and MAC addresses 0x0E+2N, 0x0F+2N
    perl -MCompress::Zlib -e 'my $n = $ARGV[0];
        my $image = sprintf("SN%08d", $n) . "\0\0" . pack("C*", 2, 0, 0, 0, 0, 0x0E + 2 * $n, 2, 0, 0, 0, 0, 0x0F + 2 * $n)
                    . "\xEE" x 4;
        print $image . pack("V", crc32($image))' "$1" | od -An -tx1 | tr -d ' \n'
}
provision() {  # provision N FLASH: tarn_cmd.exe gives the device on COMN an identity; its first 32 bytes in hex
    start_sim "$1" --flash="$station/id_flash.json" --flash-dir="$station/$2"
    timeout 120 "$wine" tarn_cmd.exe --pkg=ident.pkg --port="$1" --records=id.db --identity=id_layout.json \
        --station=wine-id > "id$2.txt" 2>&1 || true
    kill "${sims[-1]}"
    wait "${sims[-1]}" 2>/dev/null || true
    grep -q "DoadLoad Success" "id$2.txt" || { cat "id$2.txt" >&2; fail "provisioning burn into $2" >&2; }
    head -c 32 "$station/$2/identity.bin" | od -An -tx1 | tr -d ' \n'
}
[ "$(provision 15 flash-a)" = "$(expected_identity 1)" ] || fail "the first device does not hold SN00000001"
[ "$(provision 16 flash-b)" = "$(expected_identity 2)" ] || fail "the second device does not hold SN00000002"
grep -q '\[IDENTITY\] "serial": "SN00000002" "mac": "02:00:00:00:00:12 02:00:00:00:00:13"' idflash-b.txt ||
    { cat idflash-b.txt; fail "no identity line for the second device"; }
# The first device again (the same UID, its flash blank): the same identity.
[ "$(provision 15 flash-a2)" = "$(expected_identity 1)" ] || fail "the first device burned again has another identity"
"$wine" tarn_station.exe --report --records=id.db --serial=SN00000001 --format=csv > idreport.txt 2>&1 ||
    { cat idreport.txt; fail "the report of id.db"; }
[ "$(tr -d '\r' < idreport.txt | grep -c ',WINE-DEVICE-015,.*,SN00000001,02:00:00:00:00:10 02:00:00:00:00:11$')" = 2 ] ||
    { cat idreport.txt; fail "the report does not find both jobs of SN00000001"; }
echo "provisioning with SQLite records: two devices, one again, same identity: ok ($(( $(date +%s) - started )) s)"

# 2. Four devices at once.
started=$(date +%s)
four=(11 12 13 14)
first=${#sims[@]}
for n in "${four[@]}"; do start_sim "$n"; done
burns=()
for n in "${four[@]}"; do burn "$n" & burns+=($!); done
wait "${burns[@]}"
for i in "${!four[@]}"; do
    n=${four[$i]}
    grep -q "DoadLoad Success" "console$n.txt" || { cat "console$n.txt"; fail "burn on COM$n"; }
    read_back_ok "${sims[$((first + i))]}" "$n" || fail "COM$n reads back other data than the images"
done
echo "four devices: ok ($(( $(date +%s) - started )) s)"

# 3. Pulled out in the middle of the partition writes.
started=$(date +%s)
start_sim 7 --unplug-after=200000
burn 7
console_lines console7.txt | sed 's/^/[COM7] /'
grep -q "USB REMOVED" console7.txt || { cat console7.txt; fail "no USB REMOVED on COM7"; }
grep -q "DoadLoad Failure" console7.txt || fail "COM7 did not fail"
echo "device pulled out: ok ($(( $(date +%s) - started )) s)"

# 4. The station: four devices, one run, plain lines on standard output
# (not a console), the job records in records.db beside Setting.json in a
# configuration folder named with letters of code page 1252, the package
# of step 1b from its folder named so, the dashboard
# on a free loopback port, asked for its state before the devices come.
started=$(date +%s)
line='Linie-€ü'
sim_dir="$station/$line"
mkdir -p "$sim_dir"
cp Setting.json Factory.json "$sim_dir/"
pkg='../Prüfstand-€/Pakete-ü/Firmwäre-œ.pkg'  # made in step 1b
timeout 180 "$wine" tarn_station.exe --pkg="$pkg" --config-dir="$line" --count=4 --station=wine-line \
    --http=127.0.0.1:0 > station.txt 2>&1 &
station_pid=$!
port=
for _ in $(seq 300); do
    port=$(grep -ao "dashboard at http://127.0.0.1:[0-9]*" station.txt | grep -o "[0-9]*$" || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat station.txt; fail "the station's dashboard did not start"; }
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
state=$(cat <&3)
exec 3<&-
echo "$state" | grep -q '"package":"Firmwäre-œ.pkg"' || { echo "$state"; fail "the dashboard's state"; }
echo "[dashboard] 127.0.0.1:$port answers /api/state"
four=(21 22 23 24)
first=${#sims[@]}
for n in "${four[@]}"; do start_sim "$n"; done
status=0
wait "$station_pid" || status=$?
tr -d '\r' < station.txt | grep -aE " ok| totals|burning" | sed 's/^/[station] /'
[ "$status" = 0 ] || { cat station.txt; fail "tarn_station.exe ended with $status"; }
for i in "${!four[@]}"; do
    n=${four[$i]}
    grep -q "COM$n ok UID WINE-DEVICE-0$n" station.txt || { cat station.txt; fail "the station did not burn COM$n"; }
    read_back_ok "${sims[$((first + i))]}" "$n" || fail "COM$n reads back other data than the images"
done
report() {  # report NAME ARGS...: the station's report in CSV, each line shown
    "$wine" tarn_station.exe --report --format=csv "${@:2}" > "$1.txt" 2>&1 || { cat "$1.txt"; fail "report $1"; }
    tr -d '\r' < "$1.txt" | grep -av "^package," | sed "s/^/[$1] /"
}
[ -s "$sim_dir/records.db" ] && [ -s "$sim_dir/UID/COM21_UID.csv" ] || fail "no records or UID log in $sim_dir"
report line --config-dir="$line"
grep -q "^station,wine-line,4,4,4,0," line.txt || fail "the records do not report four good devices"
report cmd --records=cmd.db
grep -q "^station,wine-cmd,1,1,1,0," cmd.txt || fail "tarn_cmd.exe's records do not report its device"
echo "station, four devices: ok ($(( $(date +%s) - started )) s)"

# 5. The Windows build's tests (the unit tests as .exe files, the C client,
# the export table), each .exe run by wine64 in the same prefix; the
# download port's reads run against two devices of their own, one of them
# pulled out within the handshake.
started=$(date +%s)
start_sim 31 --delay=0x7E:1:300
start_sim 32 --unplug-after=2
export TARN_WINE_SIM_PORT=COM31 TARN_WINE_UNPLUG_PORT=COM32
(cd "$win" && ctest --output-on-failure -j "$(nproc)") || fail "the tests of the Windows build"
echo "tests of the Windows build: ok ($(( $(date +%s) - started )) s)"

# 6. Installed like Windows software, burned with, and removed.
started=$(date +%s)
"$root/scripts/package_windows.sh" "$win" "$work/dist" | sed 's/^/[installer] /'
"$wine" "$(ls "$work"/dist/tarn-*-setup.exe)" /S || fail "the silent install"
installed="$WINEPREFIX/drive_c/Program Files/tarn"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarn'
for file in tarn_core.dll tarn_cmd.exe tarn_station.exe tarn_pack.exe Setting.json Factory.json LICENSE.txt \
            NOTICE.txt uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the installer did not install $file"
done
"$wine" reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "the installer did not register its uninstaller"
sim_dir=$installed
start_sim 9 --exit-on-close=300
(cd "$installed" && timeout 120 "$wine" tarn_cmd.exe --pkg="$station/demo.pkg" --port=9 > "$station/console9.txt" 2>&1) || true
grep -q "DoadLoad Success" "$station/console9.txt" || { cat "$station/console9.txt"; fail "burn with the installed tarn_cmd.exe"; }
read_back_ok "${sims[-1]}" 9 || fail "COM9 reads back other data than the images"
wait "${sims[-1]}" || true
# The simulated device's own files (its attachment and summaries) go with it.
rm -rf "$installed/ports.d" "$installed"/sim9.* "$installed/ready9"
"$wine" "$installed/uninstall.exe" /S || fail "the silent uninstall"
# The uninstaller copies itself away and removes the folder from there.
for _ in $(seq 100); do [ -e "$installed" ] || break; sleep 0.1; done
[ ! -e "$installed" ] || fail "left behind after the uninstall: $(find "$installed")"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left its registry key"
echo "installer: installed, burned with, removed ($(( $(date +%s) - started )) s)"
echo "Windows stage passed"
