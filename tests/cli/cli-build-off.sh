#!/usr/bin/env bash
# The viewer alone: configured with BUILD_TESTING=OFF and GoogleTest made
# unfindable (as on a machine without it), the project configures, the
# benchmarks included, no test is defined, and the viewer builds and runs.
# Usage: cli-build-off.sh SOURCE_DIR VERSION [CMAKE_ARGS...]
set -u
src=$(realpath "$1")
version=$2
shift 2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
if ! cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" \
    >"$build/configure.log" 2>&1; then
  echo "FAIL: configure without tests:" >&2
  tail -n 30 "$build/configure.log" >&2
  exit 1
fi
if grep -rqs 'add_test' "$build"/CTestTestfile.cmake "$build"/*/CTestTestfile.cmake; then
  echo "FAIL: tests were defined with BUILD_TESTING=OFF" >&2
  exit 1
fi
if ! cmake --build "$build" -j "$(nproc)" --target arbo >"$build/build.log" 2>&1; then
  echo "FAIL: building the viewer without tests:" >&2
  grep -E 'error|Error' "$build/build.log" | head -n 30 >&2
  exit 1
fi
got=$(env -u DISPLAY "$build/arbo" --version | head -n 1)
[ "$got" = "arbo $version" ] || { echo "FAIL: the viewer built without tests says '$got'" >&2; exit 1; }
echo "cli build-off: the viewer builds and runs without the tests"
