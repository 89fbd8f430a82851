#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_manpage.sh PROGRAM PAGE.scd RELEASE: the options that PROGRAM's --help names
# and those its manual page names are the same set, --help and --version
# answer on standard output (with status 0, or 255 for the console), and
# --version names RELEASE.
set -euo pipefail
program=$1 page=$2 release=$3
name=$(basename "$program")
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
expected_status=0
[ "$name" = tarn_cmd ] && expected_status=255

status=0
help=$("$program" --help 2>/dev/null) || status=$?
[ "$status" = "$expected_status" ] || { echo "$name --help: status $status"; exit 1; }
[ -n "$help" ] || { echo "$name --help: nothing on standard output"; exit 1; }
status=0
version=$("$program" --version 2>/dev/null) || status=$?
[ "$status" = "$expected_status" ] || { echo "$name --version: status $status"; exit 1; }
grep -qx "$name (tarn) $release" <<< "$version" || { echo "$name --version: '$version'"; exit 1; }

if ! difference=$(diff <(options <<< "$help") <(options < "$page")); then
    echo "$name: options in --help (<) and in $(basename "$page") (>) differ:"
    echo "$difference"
    exit 1
fi
echo "$name: --help and the manual page name the same $(options <<< "$help" | wc -l) options"
