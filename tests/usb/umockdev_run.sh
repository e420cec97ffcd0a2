#!/bin/sh
# Runs a test with the umockdev preload (what umockdev-wrapper does), putting a
# sanitizer runtime the test links first in line, as the sanitizer requires.
asan=$(ldd "$1" 2>/dev/null | awk '/libasan/ { print $3 }')
exec env LD_PRELOAD="${asan:+$asan:}libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
