#!/usr/bin/env bash
# Runs the whole program (headless) on a small tree with hostile names, read
# from chemin.txt, optionally under a checker such as valgrind, and checks that
# it ends with status 0 and that its one click handed `afficher` the deepest
# entry under the point as one unchanged argument, with no shell in between.
# Usage: startup-run.sh PROGRAM [CHECKER ARGS...]
# Exits 77 (a skip) when CHECKER is not installed.
set -u
program=$(realpath "$1"); shift
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
if [ $# -ge 1 ] && ! command -v "$1" >/dev/null; then
  echo "SKIP: $1 not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/cwd" "$work/tree"
# The recording stand-in for afficher.
install_recorder "$work/bin"
# The root holds one directory that holds one file: the click at scene point
# (0.5, 0.5) lies in both rectangles, and the inner one, as wide, wins.
outer=$'--help $(touch pwned) ;rm -rf x'
inner=$'-n \t\'"*?[\\ `touch pwned` \xff\xc3 end'
mkdir "$work/tree/$outer"
head -c 5000 /dev/zero >"$work/tree/$outer/$inner"
ln -s .. "$work/tree/$outer/up"
printf '%s\r\n' "$work/tree" >"$work/cwd/chemin.txt"
cd "$work/cwd" || exit 1
: >"$work/record"
ARBO_RECORD="$work/record" PATH="$work/bin:$PATH" "$@" "$program"
status=$?
fail=0
[ "$status" -eq 0 ] || { echo "exit status $status"; fail=1; }
runs=$(count_records "$work/record")
[ "$runs" = 1 ] || { echo "afficher ran $runs times"; fail=1; }
# One run with one argument: the record is "1", NUL, the name, NUL.
expect_records "$work/expected" "$inner"
cmp -s "$work/expected" "$work/record" || { echo "afficher got: $(record_lines "$work/record" | head)"; fail=1; }
if [ -e "$work/cwd/pwned" ] || [ -e "$work/tree/pwned" ] || [ -e pwned ]; then echo "a shell ran"; fail=1; fi
[ "$fail" -eq 0 ] && echo "startup-run: passed"
exit "$fail"
