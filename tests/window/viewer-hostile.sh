#!/usr/bin/env bash
# The real viewer under Xvfb when the system is against it: ending signals at
# any moment, a user allowed no more processes, the display going away.
# Usage: viewer-hostile.sh ARBO CASE   (run under tests/support/with-xvfb)
#   signals     TERM, INT and HUP during the scan, during the first picture
#               and while afficher runs: the viewer ends within 2 s with
#               128 + the signal, and afficher is left running
#   processes   `ulimit -u 2` (as the user nobody): no thread, no command can
#               start; the window shows, a click does nothing, Escape gives 0
#   display     the X server ends under the viewer: one line, status 1
#   destroyed   another client destroys the window (xdotool windowclose) or
#               kills the viewer's connection (xdotool windowkill), idle and
#               during the scan and the first picture of a large tree: one
#               line, status 1, within 2 s
#   start       the window destroyed at COUNT moments 1 ms apart (default
#               150) while the viewer makes its OpenGL contexts, in its first
#               tenths of a second: the same line and status every time
# Usage for start: viewer-hostile.sh ARBO start [COUNT]
set -u
arbo=$(realpath "$1")
case=$2
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools --case "$case" xdotool
failures=0
fail() { echo "FAIL ($case): $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
chmod 755 "$work"
trap 'kill_viewer; rm -rf "$work"' EXIT
mkdir -p "$work/cwd" "$work/bin" "$work/small/docs"
truncate -s 3000 "$work/small/docs/report.txt"
truncate -s 8000 "$work/small/film.mkv"
install_recorder "$work/bin"

# Waits up to $1 ms for the viewer to end; sets $status (124 when it didn't)
# and $took, the ms it took.
# When the viewer is still there half way, what each of its threads is doing
# then goes in $threads_then (name, state, kernel wait channel), for a failure
# to show.
ended_within() {
  local limit=$1 start t
  start=$(viewer_now_ms)
  threads_then=""
  while kill -0 "$VIEWER_PID" 2>/dev/null && [ $(($(viewer_now_ms) - start)) -lt $((limit / 2)) ]; do
    viewer_pause 0.02
  done
  if kill -0 "$VIEWER_PID" 2>/dev/null; then
    for t in /proc/"$VIEWER_PID"/task/*; do
      threads_then+="$(cat "$t/comm" 2>/dev/null) $(cut -d' ' -f3 "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null); "
    done
    threads_then+="load $(cut -d' ' -f1-3 /proc/loadavg), $(grep MemAvailable /proc/meminfo | tr -s ' ')"
  fi
  wait_exit $(((limit + 999) / 1000 + 5))
  status=$VIEWER_STATUS
  took=$((VIEWER_ENDED_MS - start))
}

case $case in
signals)
  # A tree whose scan on one thread and first picture take a few seconds:
  # 300 directories of 1,000 files of 1 KiB.
  for d in $(seq 300); do
    mkdir "$work/big/$d" -p && (cd "$work/big/$d" && seq 1000 | xargs truncate -s 1K)
  done
  declare -A number=([TERM]=15 [INT]=2 [HUP]=1)
  for sig in TERM INT HUP; do
    # At moments from the scan's start to the picture's end.
    for delay in 0.1 0.8 1.6 2.4; do
      start_viewer "$work/cwd" "$work/log" "$arbo" --threads 1 "$work/big"
      wait_window 60 || { fail "$sig at $delay s: no window"; kill_viewer; continue; }
      sleep "$delay"
      kill -"$sig" "$VIEWER_PID"
      ended_within 2000
      [ "$status" -eq $((128 + number[$sig])) ] ||
        fail "$sig at $delay s: status $status, expected $((128 + number[$sig])): $(head -n 3 "$work/log")"
      [ "$took" -le 2000 ] || fail "$sig at $delay s: ended after $took ms; half way: $threads_then"
    done
    # While afficher runs (it sleeps 30 s): the viewer ends, afficher goes on.
    rm -f "$work/record"
    start_viewer "$work/cwd" "$work/log" env ARBO_RECORD="$work/record" ARBO_STUB_SLEEP=30 \
      PATH="$work/bin:$PATH" "$arbo" "$work/small"
    wait_window 60 || fail "$sig during afficher: no window"
    final_screenshot "$work/shot.png" || fail "$sig during afficher: no picture"
    click 576 192
    for _ in $(seq 100); do [ "$(count_records "$work/record")" -ge 1 ] && break; sleep 0.05; done
    stub=$(pgrep -f -n "afficher-recorder|$work/bin/afficher")
    [ -n "$stub" ] || fail "$sig during afficher: afficher is not running"
    kill -"$sig" "$VIEWER_PID"
    ended_within 2000
    [ "$status" -eq $((128 + number[$sig])) ] || fail "$sig during afficher: status $status"
    [ "$took" -le 2000 ] || fail "$sig during afficher: ended after $took ms; half way: $threads_then"
    if [ -n "$stub" ]; then
      kill -0 "$stub" 2>/dev/null || fail "$sig during afficher: afficher was ended too"
      kill "$stub" 2>/dev/null
    fi
    echo "$sig: ended at every moment"
  done
  ;;
processes)
  # Root is not bound by the process limit: the limit is set for nobody.
  [ "$(id -u)" -eq 0 ] || { echo "SKIP ($case): needs root to run as another user"; exit 77; }
  chmod -R a+rX "$work"
  # With 2, the viewer may start one process more (afficher) but not the
  # threads it would want; with 1, none at all.
  # The leak checker of a sanitized build needs a thread of its own at exit,
  # which the limit forbids: it is left out here.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  for limit in 2 1; do
    : >"$work/record"
    chmod 666 "$work/record"
    start_viewer "$work/cwd" "$work/log" env ARBO_RECORD="$work/record" PATH="$work/bin:$PATH" \
      setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "ulimit -u $limit && exec \"\$0\" \"\$@\"" \
      "$arbo" "$work/small"
    wait_window 60 || { fail "no window under ulimit -u $limit: $(head -n 5 "$work/log")"; continue; }
    final_screenshot "$work/shot.png" 30 || fail "no steady picture under ulimit -u $limit"
    [ "$(pixel "$work/shot.png" 576 192)" != "srgb(255,255,255)" ] || fail "no treemap under ulimit -u $limit"
    threads=$(ls "/proc/$VIEWER_PID/task" | wc -l)
    [ "$threads" -eq 1 ] || fail "$threads threads under ulimit -u $limit"
    click 576 192
    sleep 0.5
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the click ended the viewer under ulimit -u $limit"
    if [ "$limit" -eq 1 ]; then
      [ "$(count_records "$work/record")" -eq 0 ] || fail "afficher ran under ulimit -u 1"
    fi
    quit_viewer 10 || fail "Escape under ulimit -u $limit: status $VIEWER_STATUS"
    [ -s "$work/log" ] && fail "said something under ulimit -u $limit: $(head -n 5 "$work/log")"
    echo "ulimit -u $limit: one thread, a window, a click, Escape 0"
  done
  ;;
display)
  # A server of its own, ended under the viewer.
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 800x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { fail "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n 1 "$work/display")"
  start_viewer "$work/cwd" "$work/log" "$arbo" "$work/small"
  wait_window 60 || fail "no window"
  sleep 0.5
  kill "$xvfb"
  ended_within 5000
  [ "$status" -eq 1 ] || fail "status $status after the display went away"
  [ "$took" -le 5000 ] || fail "ended after $took ms"
  expected="arbo: lost the connection to display \"$DISPLAY\""
  [ "$(cat "$work/log")" = "$expected" ] || fail "said '$(cat "$work/log")', expected '$expected'"
  echo "display lost: $(cat "$work/log")"
  ;;
destroyed)
  # A tree whose scan on one thread and first picture take a few seconds:
  # 100 directories of 1,000 files.
  for d in $(seq 100); do
    mkdir "$work/big/$d" -p && (cd "$work/big/$d" && seq 1000 | xargs truncate -s 1K)
  done
  declare -A said=([windowclose]="arbo: the window was destroyed"
                   [windowkill]="arbo: lost the connection to display \"$DISPLAY\"")
  for how in windowclose windowkill; do
    before=$failures
    for when in idle 0.1 0.8 1.6; do
      if [ "$when" = idle ]; then
        start_viewer "$work/cwd" "$work/log" "$arbo" "$work/small"
        wait_window 60 || { fail "$how $when: no window"; kill_viewer; continue; }
        final_screenshot "$work/shot.png" || fail "$how $when: no picture"
      else
        start_viewer "$work/cwd" "$work/log" "$arbo" --threads 1 "$work/big"
        wait_window 60 || { fail "$how at $when s: no window"; kill_viewer; continue; }
        sleep "$when"
      fi
      xdotool "$how" "$VIEWER_WID"
      ended_within 2000
      [ "$status" -eq 1 ] || fail "$how $when: status $status, expected 1: $(head -n 3 "$work/log")"
      [ "$took" -le 2000 ] || fail "$how $when: ended after $took ms; half way: $threads_then"
      [ "$(cat "$work/log")" = "${said[$how]}" ] || fail "$how $when: said '$(head -n 3 "$work/log")'"
    done
    [ "$failures" -eq "$before" ] && echo "$how: ended at every moment with '${said[$how]}'"
  done
  ;;
start)
  # The drawers make their contexts on the window as it appears, whatever
  # the tree; a small one keeps each run short. Contexts were made under an
  # X error handler that swallowed the window's destruction, and the viewer
  # then crashed (about 1 run in 60).
  count=${3:-150}
  statuses=""
  for ms in $(seq 0 $((count - 1))); do
    start_viewer "$work/cwd" "$work/log" "$arbo" "$work/small"
    wait_window 60 || { fail "at $ms ms: no window"; kill_viewer; continue; }
    sleep "$(printf '0.%03d' "$ms")"
    xdotool windowclose "$VIEWER_WID" 2>/dev/null
    ended_within 2000
    if [ "$status" -ne 1 ] || [ "$(cat "$work/log")" != "arbo: the window was destroyed" ]; then
      fail "windowclose at $ms ms: status $status, said '$(head -n 3 "$work/log")'"
    fi
    [ "$took" -le 2000 ] || fail "windowclose at $ms ms: ended after $took ms; half way: $threads_then"
  done
  [ "$failures" -eq 0 ] && echo "windowclose: $count moments of the start, each ended with status 1 and its line"
  ;;
*) echo "unknown case $case" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "PASS ($case)"
[ "$failures" -eq 0 ]
