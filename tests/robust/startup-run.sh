#!/usr/bin/env bash
# Runs the whole program (headless) on a small tree with hostile names, read
# from chemin.txt, optionally under a checker such as valgrind, and checks that
# it ends with status 0 and that its one click handed `afficher` the deepest
# entry under the point as one unchanged argument, with no shell in between.
# Usage: startup-run.sh PROGRAM [CHECKER ARGS...]
set -u
program=$(realpath "$1"); shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/cwd" "$work/tree"
# A stand-in for afficher: writes down how many arguments it got and the first.
cat >"$work/bin/afficher" <<'SH'
#!/bin/sh
printf '%s' "$#" >"$AFFICHER_OUT.count"
printf '%s' "$1" >"$AFFICHER_OUT"
SH
chmod +x "$work/bin/afficher"
# The root holds one directory that holds one file: the click at scene point
# (0.5, 0.5) lies in both rectangles, and the inner one, as wide, wins.
outer=$'--help $(touch pwned) ;rm -rf x'
inner=$'-n \t\'"*?[\\ `touch pwned` \xff\xc3 end'
mkdir "$work/tree/$outer"
head -c 5000 /dev/zero >"$work/tree/$outer/$inner"
ln -s .. "$work/tree/$outer/up"
printf '%s\r\n' "$work/tree" >"$work/cwd/chemin.txt"
cd "$work/cwd"
AFFICHER_OUT="$work/said" PATH="$work/bin:$PATH" "$@" "$program"
status=$?
fail=0
[ "$status" -eq 0 ] || { echo "exit status $status"; fail=1; }
[ "$(cat "$work/said.count" 2>/dev/null)" = 1 ] || { echo "afficher got $(cat "$work/said.count" 2>/dev/null) arguments"; fail=1; }
[ "$(cat "$work/said" 2>/dev/null)" = "$inner" ] || { echo "afficher got: $(od -c "$work/said" | head)"; fail=1; }
if [ -e "$work/cwd/pwned" ] || [ -e "$work/tree/pwned" ] || [ -e pwned ]; then echo "a shell ran"; fail=1; fi
[ "$fail" -eq 0 ] && echo "startup-run: passed"
exit "$fail"
