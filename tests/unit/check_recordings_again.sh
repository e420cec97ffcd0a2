#!/usr/bin/env bash
# The recording's format byte for byte: runs a test program that makes
# fixtures of tests/recordings/ (with LMUP_WRITE_RECORDINGS) and compares each
# recording it writes now with the one written before.
#   check_recordings_again.sh <fixtures> <program> [arguments...]
set -euo pipefail

fixtures=$1
shift
written=$(mktemp -d "${TMPDIR:-/tmp}/lmup-recordings-XXXXXX")
trap 'rm -rf "$written"' EXIT

LMUP_WRITE_RECORDINGS=$written "$@" >"$written.log" 2>&1 || {
    cat "$written.log" >&2
    rm -f "$written.log"
    echo "check_recordings_again: $* failed" >&2
    exit 1
}
rm -f "$written.log"
shopt -s nullglob
made=("$written"/*.jsonl)
[ ${#made[@]} -gt 0 ] || {
    echo "check_recordings_again: $* wrote no recording" >&2
    exit 1
}
status=0
for file in "${made[@]}"; do
    name=$(basename "$file")
    if ! cmp -s "$file" "$fixtures/$name"; then
        echo "check_recordings_again: $name differs from the one written before:" >&2
        diff "$fixtures/$name" "$file" | head -20 >&2 || true
        status=1
    fi
done
exit $status
