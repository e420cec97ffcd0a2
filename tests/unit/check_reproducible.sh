#!/usr/bin/env bash
# Checks that the Debian packages are reproducible: the packages of <build> and
# those of a second build of the same source in another folder, <twin>, must be
# the same bytes.
#   check_reproducible.sh <build> <twin> [-D<option>=<value> ...]
# The twin builds only the programs, configured with the options given (those
# of <build> that reach the packages). It is kept between runs, so that a run
# after the first builds only what changed. On a difference it says which
# package member and which files differ (with diffoscope where there is one).
set -euo pipefail

build=$(cd "$1" && pwd)
twin=$2
shift 2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lmup-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check_reproducible: $*" >&2
    exit 1
}

case $twin in
/*) ;;
*) twin=$PWD/$twin ;;
esac
[ "$twin" != "$build" ] || fail "the twin must be another folder than the build"

generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
cmake -S "$source_dir" -B "$twin" -G "${generator:-Ninja}" -DLMUP_TESTS=OFF -DLMUP_BENCH=OFF "$@" \
    >"$work/configure.log" 2>&1 || fail "configuring the twin failed: $(cat "$work/configure.log")"
cmake --build "$twin" -j "${LMUP_JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$work/build.log" 2>&1 ||
    fail "building the twin failed: $(tail -n 40 "$work/build.log")"

for side in build twin; do
    folder=$build
    [ "$side" = twin ] && folder=$twin
    cpack -G DEB --config "$folder/CPackConfig.cmake" -B "$work/$side" >"$work/$side.log" 2>&1 ||
        fail "cpack failed in $folder: $(cat "$work/$side.log")"
done

# Names the members of an archive that differ, then the files in them.
explain() {
    local one=$1 other=$2 member
    if command -v diffoscope >/dev/null 2>&1; then
        diffoscope --text - "$one" "$other" || true
        return
    fi
    mkdir -p "$work/a" "$work/b"
    (cd "$work/a" && ar x "$one") && (cd "$work/b" && ar x "$other")
    [ "$(ar t "$one")" = "$(ar t "$other")" ] || echo "members: $(ar t "$one" | xargs) / $(ar t "$other" | xargs)"
    local differs=no
    for member in $(ar t "$one"); do
        cmp -s "$work/a/$member" "$work/b/$member" && continue
        differs=yes
        echo "member $member differs"
        case $member in
        *.tar.*)
            diff <(tar -tvf "$work/a/$member") <(tar -tvf "$work/b/$member") || true
            mkdir -p "$work/a/${member%%.*}" "$work/b/${member%%.*}"
            tar -xf "$work/a/$member" -C "$work/a/${member%%.*}"
            tar -xf "$work/b/$member" -C "$work/b/${member%%.*}"
            diff -rq "$work/a/${member%%.*}" "$work/b/${member%%.*}" || true
            ;;
        esac
    done
    [ "$differs" = yes ] || echo "the members are the same; their headers differ: $(ar tv "$one" | xargs) / $(ar tv "$other" | xargs)"
}

count=0
for deb in "$work"/build/*.deb; do
    name=${deb##*/}
    other=$work/twin/$name
    [ -f "$other" ] || fail "$name was built in $build but not in $twin"
    if ! cmp -s "$deb" "$other"; then
        explain "$deb" "$other" >&2
        fail "$name differs between $build and $twin"
    fi
    count=$((count + 1))
done
[ "$count" -eq "$(find "$work/twin" -maxdepth 1 -name '*.deb' | wc -l)" ] || fail "the twin built other packages"
[ "$count" -eq 2 ] || fail "expected the two packages, found $count"
echo "check_reproducible: ok ($(cd "$work/build" && echo *.deb))"
