#!/usr/bin/env bash
# Checks scripts/test on a small stand-in project (TestCommand): after the README's
# install recipe has configured build without tests, each stage still builds and
# runs every test; a stage that runs no test, or leaves one out, fails.
#   check_test_command.sh <scripts/test>
set -euo pipefail

script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lmup-test-command-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check_test_command: $*" >&2
    exit 1
}

# The project: three tests when LMUP_TESTS is on; the file "variant" spoils it.
project() {
    local dir=$work/$1
    mkdir -p "$dir/scripts"
    cp "$script" "$dir/scripts/test"
    printf '#!/bin/sh\nexit 0\n' >"$dir/scripts/lint"
    cp "$dir/scripts/lint" "$dir/scripts/fuzz"
    chmod +x "$dir/scripts/lint" "$dir/scripts/fuzz"
    printf '%s' "$1" >"$dir/variant"
    cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(stand_in NONE)
option(LMUP_TESTS "" ON)
option(LMUP_BENCH "" ON)
option(LMUP_SANITIZE "" OFF)
file(READ ${CMAKE_SOURCE_DIR}/variant variant)
enable_testing()
if(LMUP_TESTS)
  if(NOT variant STREQUAL "no-tests")
    foreach(name one two three)
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E true)
    endforeach()
  endif()
  if(variant STREQUAL "one-disabled")
    set_tests_properties(two PROPERTIES DISABLED ON)
  endif()
endif()
CMAKE
    echo "$dir"
}

# The README's install recipe first, then the test command.
run() {
    local dir=$1
    (cd "$dir" && cmake -S . -B build -G Ninja -DLMUP_TESTS=OFF -DLMUP_BENCH=OFF >/dev/null &&
        cmake --build build >/dev/null && LMUP_JOBS=2 scripts/test) >"$dir/out.log" 2>&1
}

dir=$(project whole)
run "$dir" || fail "the test command fails on a whole project: $(cat "$dir/out.log")"
for stage in build build-asan; do
    grep -q "^test: $stage ran all its 3 tests$" "$dir/out.log" ||
        fail "$stage did not run its 3 tests: $(cat "$dir/out.log")"
done

for variant in no-tests one-disabled; do
    dir=$(project "$variant")
    if run "$dir"; then
        fail "the test command passes a project with $variant: $(cat "$dir/out.log")"
    fi
done
echo "ok"
