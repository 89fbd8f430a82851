#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# setup.sh [--tests]: installs the Debian packages that building the programs
# needs (what the demonstrations run); with --tests also what the test suite,
# its browser, database and fuzzing stages and the packaging stage need.
# Idempotent and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libspdlog-dev libfmt-dev libcjson-dev libconcurrentqueue-dev
  libssl-dev zlib1g-dev libudev-dev libcpp-httplib-dev
  libsqlite3-dev libpq-dev
)
if [ "${1:-}" = --tests ]; then
  packages+=(
    libgtest-dev libgmock-dev chromium postgresql-15
    clang libclang-rt-14-dev
    debhelper lintian mmdebstrap scdoc nsis zip openssl
  )
  # The browser test runs on Node.js with npm; a machine without them gets Debian's.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
