#!/usr/bin/env bash
# Drives the real viewer with the mouse and checks what `afficher` was given.
# Run under tests/support/with-xvfb (no window manager: the window's drawing
# area starts at screen (0, 0)).
# Usage: viewer-clicks.sh ARBO CASE     CASE: clicks | queued | missing
set -u
arbo=$(realpath "$1")
case=$2
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools --case "$case" xdotool

begin_case "$case"

# The tree: a directory holding one file, and a file whose name a shell would
# take apart. Weights 3000 and 1000, depth 2.
tree=$tmp/tree
# shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
odd='it'"'"'s a $(touch pwned) `touch pwned` ; & | > pwned'
mkdir -p "$tree/docs" "$tmp/work" "$tmp/bin" "$tmp/empty"
head -c 3000 /dev/zero >"$tree/docs/notes.txt"
head -c 1000 /dev/zero >"$tree/$odd"
printf '%s\n' "$tree" >"$tmp/work/chemin.txt"

# Where things are, in window pixels (scene x, y -> 384 + 384x, 384 - 384y).
# Treemap (upper-right quarter): the root's two children are columns in
# listing order, docs 3/4 wide, the file 1/4; docs holds a single child that
# covers all of it, so a click there selects the innermost, notes.txt.
# shellcheck disable=SC2012 # ls -U: the directory order the scan sees
if [ "$(ls -U "$tree" | head -n 1)" = docs ]; then
  map_docs=(528 192)  # scene (0.375, 0.5), docs spans x 0 to 0.75
  map_odd=(720 192)   # scene (0.875, 0.5), the file spans 0.75 to 1
else
  map_docs=(624 192)  # scene (0.625, 0.5), docs spans 0.25 to 1
  map_odd=(432 192)   # scene (0.125, 0.5), the file spans 0 to 0.25
fi
# Diagram (lower half), row height 0.4: docs, the only child with children,
# centred on its share of the span, at (-0.225, -0.5); the file, a leaf of the
# root, at the span's right end (0.9, -0.5); notes.txt at (0.45, -0.9).
box_docs=(298 576)
box_odd=(730 576)
box_notes=(557 730)
nothing=(192 192)  # upper-left quarter: no button
default=erreur_zone_non_reconnue

# The recording stub (tests/support/afficher-recorder). While the file
# $tmp/slow exists, the next run removes it and then waits (60 s at most)
# until $tmp/release appears, with $tmp/waiting present meanwhile.
install_recorder "$tmp/bin"
record=$tmp/record
: >"$record"

# Starts the viewer with PATH=$1 and waits for its window (30 s at most).
launch() {
  start_viewer "$tmp/work" "$tmp/viewer.log" env ARBO_RECORD="$record" ARBO_HOLD="$tmp" PATH="$1" "$arbo"
  wait_window 30 || fail "no window"
}

# Waits until the record holds $1 lines (30 s at most).
wait_records() {
  local i
  for i in $(seq 300); do
    [ "$(count_records "$record")" -ge "$1" ] && return 0
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer died (record: $(count_records "$record") runs)"
    sleep 0.1
  done
  fail "expected $1 runs of afficher, saw $(count_records "$record")"
}

check_record() {
  expect_records "$tmp/expected" "$@"
  cmp -s "$tmp/expected" "$record" && return 0
  diff -u <(record_lines "$tmp/expected") <(record_lines "$record") >&2
  fail "afficher was given other names"
}

# Escape must end the viewer with status 0 (within 10 s).
quit() { quit_viewer 10 || fail "the viewer did not end well"; }

no_children_left() {
  local left
  left=$(ps -o pid=,stat=,comm= --ppid "$VIEWER_PID")
  [ -z "$left" ] || fail "processes left under the viewer: $left"
}

case $case in
clicks)
  launch "$tmp/bin:$PATH"
  expected=()
  step() { click "$1" "$2"; expected+=("$3"); wait_records ${#expected[@]}; }
  step "${map_docs[@]}" notes.txt
  step "${map_odd[@]}" "$odd"
  step "${box_docs[@]}" docs
  step "${box_odd[@]}" "$odd"
  step "${box_notes[@]}" notes.txt
  step "${nothing[@]}" "$default"
  step 0 0 "$default"
  step 767 767 "$default"
  # A double click is two presses: two runs, one after the other.
  xdotool mousemove "${map_odd[@]}" click --repeat 2 --delay 40 1
  expected+=("$odd" "$odd")
  wait_records ${#expected[@]}
  sleep 0.5  # nothing more may come
  check_record "${expected[@]}"
  [ -e "$tmp/work/pwned" ] || [ -e "$tmp/work/ pwned" ] && fail "a name was run by a shell"
  no_children_left
  quit
  ;;
queued)
  launch "$tmp/bin:$PATH"
  touch "$tmp/slow"
  click "${box_docs[@]}"
  wait_records 1  # the stub now waits, and the viewer waits for it
  # 200 presses cycling over five places, all made while the stub waits.
  targets=("${map_docs[*]}" "${map_odd[*]}" "${box_docs[*]}" "${box_notes[*]}" "${nothing[*]}")
  names=(notes.txt "$odd" docs notes.txt "$default")
  args=()
  expected=(docs)
  for i in $(seq 0 199); do
    k=$((i % ${#targets[@]}))
    read -r x y <<<"${targets[$k]}"
    args+=(mousemove "$x" "$y" click --delay 1 1)
    expected+=("${names[$k]}")
  done
  xdotool "${args[@]}"
  sleep 0.5
  [ -e "$tmp/waiting" ] || fail "the first run of afficher ended before it was released"
  [ "$(count_records "$record")" -eq 1 ] || fail "afficher ran again while the first run was still going"
  touch "$tmp/release"
  wait_records 201
  sleep 0.5
  check_record "${expected[@]}"
  no_children_left
  quit
  ;;
missing)
  # No afficher anywhere on PATH: every click is survived.
  PATH=$tmp/empty:/usr/bin:/bin command -v afficher >/dev/null &&
    { echo "an afficher is installed in /usr/bin or /bin; cannot test its absence" >&2; exit 0; }
  launch "$tmp/empty:/usr/bin:/bin"
  click "${map_docs[@]}"
  click "${box_odd[@]}"
  xdotool mousemove "${nothing[@]}" click --repeat 2 --delay 40 1
  sleep 0.5
  kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer died"
  no_children_left
  quit
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
echo "PASS ($case)"
