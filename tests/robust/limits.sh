#!/usr/bin/env bash
# The viewer under hostile limits, set as a shell sets them (ulimit in this
# script), on trees made for each case:
#   chain   the windowless start-up (arbo-bench, both thread modes) on a chain
#           of 60,000 nested directories (5,000 in the sanitizer build), with
#           a 256 KiB stack and 20
#           descriptors: exit 0, the bottom file's weight and the depth right
#   stack   the viewer with a 256 KiB stack on a chain of 3,000 directories:
#           the window shows, a click reaches `afficher` with the deepest
#           entry, Escape ends it with 0
#   memory  the viewer on 300,000 entries under address-space limits from 400
#           to 1,000 MB: at each, either the window works (a click doesn't
#           end it, Escape gives 0) or it ends with 1..127 and one line,
#           "arbo: out of memory building ..."; then `-p` under limits from
#           300 to 520 MB: a PNG, or that line and no file; skipped (77) in
#           the sanitizer build, where a limit on address space doesn't work
#   closed  the viewer started with descriptors 0, 1 and 2 closed: while it
#           runs they are /dev/null, so nothing it opened took their place;
#           a click and Escape work as usual
# The viewer cases run under tests/support/with-xvfb.
# Usage: limits.sh CASE ARBO ARBO_BENCH GENTREE [SANITIZED]   (SANITIZED: ON/OFF)
set -u
case=$1
arbo=$(realpath "$2")
bench=$(realpath "$3")
gentree=$(realpath "$4")
sanitized=${5:-OFF}
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
case $case in
chain) ;;
memory)
  if [ "$sanitized" = ON ]; then
    echo "SKIP (memory): AddressSanitizer reserves terabytes of address space: ulimit -v can't be tested here"
    exit 77
  fi
  require_tools --case "$case" xdotool
  ;;
*) require_tools --case "$case" xdotool ;;
esac
begin_case "$case"
mkdir -p "$tmp/work" "$tmp/bin"
install_recorder "$tmp/bin"
record=$tmp/record
: >"$record"

# Waits until the record holds $1 runs (30 s at most).
wait_records() {
  local i
  for i in $(seq 300); do
    [ "$(count_records "$record")" -ge "$1" ] && return 0
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer died (record: $(count_records "$record") runs)"
    sleep 0.1
  done
  fail "expected $1 runs of afficher, saw $(count_records "$record")"
}

# Starts the viewer on $1 with the limits in $2 (ulimit arguments), the
# recording stub as afficher.
launch() {
  local dir=$1 limits=$2
  : >"$record"
  # shellcheck disable=SC2016 # expanded by the inner shell
  start_viewer "$tmp/work" "$tmp/viewer.log" env ARBO_RECORD="$record" PATH="$tmp/bin:$PATH" \
    bash -c 'ulimit '"$limits"' || exit 99; exec "$0" "$1"' "$arbo" "$dir"
}

case $case in
chain)
  # Under AddressSanitizer, whose realloc always copies, the one-thread
  # layouts' one-record growth makes 60,000 levels take hours: 5,000 there.
  levels=60000
  [ "$sanitized" = ON ] && levels=5000
  "$gentree" chain "$tmp/chain" --entries "$levels" >/dev/null || fail "could not make the chain"
  for threads in 1 0; do
    out=$( (ulimit -s 256 -n 20 && exec "$bench" --threads "$threads" "$tmp/chain") 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "threads $threads: exit status $status: $(tail -n 3 <<<"$out")"
    grep -qx "root weight 1000, depth $((levels + 1))" <<<"$out" ||
      fail "threads $threads: $(grep 'root weight' <<<"$out")"
  done
  ;;
stack)
  "$gentree" chain "$tmp/chain" --entries 2999 >/dev/null || fail "could not make the chain"
  launch "$tmp/chain" "-s 256"
  wait_window 60 || fail "no window"
  # Every level covers the whole treemap: the point selects the deepest, "f".
  click 576 192
  wait_records 1
  expect_records "$tmp/expected" f
  cmp -s "$tmp/expected" "$record" || fail "afficher got: $(record_lines "$record")"
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
memory)
  "$gentree" tiny "$tmp/many" --entries 300000 >/dev/null || fail "could not make the tree"
  worked=0 refused=0
  # Densest where memory runs out part of the way, the window up and the
  # tree or its picture not (about 480 MB here): that is where the OpenGL
  # library, given memory back or compiling beside the scan, crashed.
  for mb in 400 420 440 460 480 500 520 600 800 1000; do
    launch "$tmp/many" "-v $((mb * 1024))"
    # The window comes before the tree is loaded: memory may still run out
    # after it, and the viewer then ends as it would without a window.
    if wait_window 60 2>/dev/null && final_screenshot "$tmp/shot.png" 120 2>/dev/null; then
      # The command may find no memory to start in: the click then does
      # nothing, and the viewer goes on.
      click 576 192
      for _ in $(seq 150); do
        [ "$(count_records "$record")" -ge 1 ] && break
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "$mb MB: the viewer died after the click"
        sleep 0.1
      done
      ran="a click ran afficher"
      [ "$(count_records "$record")" -ge 1 ] || ran="afficher could not start"
      quit_viewer 20 || fail "$mb MB: the viewer did not end well"
      worked=$((worked + 1))
      echo "$mb MB: the window worked, $ran"
      continue
    fi
    wait_exit 20
    status=$VIEWER_STATUS
    lines=$(wc -l <"$tmp/viewer.log")
    { [ "$status" -ge 1 ] && [ "$status" -le 127 ]; } || fail "$mb MB: exit status $status"
    [ "$lines" -eq 1 ] && grep -q '^arbo: out of memory building ' "$tmp/viewer.log" ||
      fail "$mb MB: expected one line \"arbo: out of memory building ...\""
    refused=$((refused + 1))
    echo "$mb MB: $(cat "$tmp/viewer.log") (exit $status)"
  done
  # The table must hold both outcomes, or it tests nothing of one of them.
  [ "$worked" -gt 0 ] && [ "$refused" -gt 0 ] || fail "$worked limits worked, $refused refused: move the table"
  # The picture to a file, where the tree stops fitting (about 400 MB here;
  # its context made beside the scan crashed there): a PNG, or the one line.
  written=0 refused=0
  for mb in 300 320 340 360 380 400 420 440 460 480 500 520; do
    rm -f "$tmp/picture.png"
    (ulimit -v $((mb * 1024)) && exec "$arbo" -p "$tmp/picture.png" "$tmp/many") 2>"$tmp/picture.log"
    status=$?
    if [ "$status" -eq 0 ]; then
      [ "$(head -c 4 "$tmp/picture.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
        fail "$mb MB: -p gave 0 without a PNG"
      [ ! -s "$tmp/picture.log" ] || fail "$mb MB: -p said: $(cat "$tmp/picture.log")"
      written=$((written + 1))
      continue
    fi
    [ "$status" -eq 1 ] || fail "$mb MB: -p ended with status $status: $(head -c 200 "$tmp/picture.log")"
    [ "$(wc -l <"$tmp/picture.log")" -eq 1 ] && grep -q '^arbo: out of memory building ' "$tmp/picture.log" ||
      fail "$mb MB: -p: expected one line \"arbo: out of memory building ...\", got: $(head -c 200 "$tmp/picture.log")"
    [ ! -e "$tmp/picture.png" ] || fail "$mb MB: -p left a file after failing"
    refused=$((refused + 1))
  done
  echo "-p: $written limits wrote the PNG, $refused refused"
  [ "$written" -gt 0 ] && [ "$refused" -gt 0 ] || fail "-p: $written wrote, $refused refused: move the table"
  ;;
closed)
  mkdir -p "$tmp/tree/docs"
  head -c 3000 /dev/zero >"$tmp/tree/docs/notes.txt"
  # shellcheck disable=SC2016 # expanded by the inner shell
  start_viewer "$tmp/work" "$tmp/viewer.log" env ARBO_RECORD="$record" PATH="$tmp/bin:$PATH" \
    bash -c 'exec "$0" "$1" <&- >&- 2>&-' "$arbo" "$tmp/tree"
  wait_window 30 || fail "no window"
  for fd in 0 1 2; do
    target=$(readlink "/proc/$VIEWER_PID/fd/$fd") || target="(closed)"
    [ "$target" = /dev/null ] || fail "descriptor $fd is $target"
  done
  click 576 192
  wait_records 1
  expect_records "$tmp/expected" notes.txt
  cmp -s "$tmp/expected" "$record" || fail "afficher got: $(record_lines "$record")"
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "limits ($case): passed"
