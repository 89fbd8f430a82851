# SPDX-License-Identifier: Apache-2.0
# Sourced by the demo scripts. make_demo_package BUILD_DIR: writes demo.pkg
# into the current directory, made by tarn_pack from generated images (boot
# ROM step, downloader, two partitions).
make_demo_package() {
    head -c 40000 /dev/urandom > fdl.bin
    head -c 300000 /dev/urandom > app.bin
    head -c 100000 /dev/urandom > fs.bin
    cat > manifest.json <<'JSON'
{"project": "demo", "members": [
  {"id": "init", "type": "INIT"},
  {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
  {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app", "size": "0x100000"},
  {"id": "fs", "type": "FS", "file": "fs.bin", "part_id": "fs", "size": "0x80000"}]}
JSON
    "$1/tarn_pack" create manifest.json demo.pkg >/dev/null
}
