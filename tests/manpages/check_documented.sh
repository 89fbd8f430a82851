#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_documented.sh PROGRAM PAGE.md: every option that PROGRAM's --help
# names is described on its documentation page too.
set -euo pipefail
program=$1 page=$2
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
missing=$(comm -23 <("$program" --help 2>/dev/null | options) <(options < "$page"))
if [ -n "$missing" ]; then
    echo "$(basename "$program"): options of --help that $(basename "$page") does not describe:"
    echo "$missing"
    exit 1
fi
echo "$(basename "$program"): $(basename "$page") describes every option of --help"
