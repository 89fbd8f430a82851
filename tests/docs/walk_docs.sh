#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# walk_docs.sh BUILD_DIR SOURCE_DIR PAGE...: runs the commands of each
# documentation page as a reader would, in a scratch directory that stands
# for the tarn checkout (build/, config/ and scripts/ linked there). The
# indented block after a line "<!-- walk -->" runs and must succeed; after
# "<!-- walk: background -->" it runs in the background while the page goes
# on, and must end by itself with status 0 within a minute of the page's
# end. The blocks of one page run in one shell, in order, so a block sees
# the directory and variables the blocks before it left.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
shift 2
status=0
for page in "$@"; do
    scratch=$(mktemp -d)
    ln -s "$build" "$scratch/build"
    ln -s "$source/config" "$scratch/config"
    ln -s "$source/scripts" "$scratch/scripts"
    script=$scratch/walk.sh
    # Each marked block, unindented; a background block as a subshell whose
    # pid is kept, waited for at the end.
    awk '
        /^<!-- walk -->$/ { mode = "run"; next }
        /^<!-- walk: background -->$/ { mode = "background"; next }
        mode != "" && /^    / { if (!open) { open = 1; if (mode == "background") print "( set -e" }
                                 print substr($0, 5); next }
        mode != "" && /^$/ && !open { next }
        open { if (mode == "background") print ") > \"$walk_logs/background_" ++k ".log\" 2>&1 & backgrounds+=($!)"
               open = 0; mode = "" }
        END { if (open && mode == "background") print ") > \"$walk_logs/background_" ++k ".log\" 2>&1 & backgrounds+=($!)" }
    ' "$page" > "$script.blocks"
    # The pages' station folder, /tmp/line, becomes one inside the scratch
    # directory, so that two runs at once never share its records.
    sed -i "s|/tmp/line|$scratch/line|g" "$script.blocks"
    {
        echo 'set -euo pipefail; backgrounds=(); walk_logs=$PWD'
        # A failed page leaves no background block running (nor what it started).
        echo 'trap '"'"'for pid in "${backgrounds[@]}"; do pkill -P "$pid"; kill "$pid"; done 2>/dev/null || true'"'"' EXIT'
        cat "$script.blocks"
        echo 'for pid in "${backgrounds[@]}"; do timeout_at=$((SECONDS + 60))'
        echo '    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $timeout_at ]; do sleep 0.2; done'
        echo '    kill -0 "$pid" 2>/dev/null && { echo "a background block did not end"; kill "$pid"; exit 1; }'
        echo '    wait "$pid" || { echo "a background block failed"; cat "$walk_logs"/background_*.log; exit 1; }'
        echo 'done'
    } > "$script"
    blocks=$(grep -c '^<!-- walk' "$page" || true)
    if (cd "$scratch" && bash "$script" > "$scratch/walk.log" 2>&1); then
        echo "$(basename "$page"): $blocks block(s) ran as written"
    else
        echo "$(basename "$page"): a block failed as written:"
        tail -n 30 "$scratch/walk.log"
        echo "--- the commands:"
        cat "$script.blocks"
        status=1
    fi
    rm -rf "$scratch"
done
exit $status
