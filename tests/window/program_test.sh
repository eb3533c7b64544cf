#!/usr/bin/env bash
# The real viewer under Xvfb: its window, its picture, and every way out.
# Usage: program_test.sh ARBO SEND_CLOSE   (run under tests/support/with-xvfb)
set -u
arbo=$(realpath "$1")
send_close=$(realpath "$2")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools xdotool import convert identify
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'kill_viewer; rm -rf "$work"' EXIT
mkdir -p "$work/tree/docs/old" "$work/tree/media"
truncate -s 3000 "$work/tree/docs/report.txt"
truncate -s 1000 "$work/tree/docs/old/notes.txt"
truncate -s 8000 "$work/tree/media/film.mkv"
printf '%s\n' "$work/tree" >"$work/chemin.txt"

# Starts the viewer in $work and sets $viewer and $wid (the window).
start() {
    start_viewer "$work" "$work/stderr" "$arbo"
    viewer=$VIEWER_PID
    wait_window 60 || fail "no window titled \"OpenGL Sample\""
    wid=$VIEWER_WID
}

# Waits up to 20 s for the viewer to end; sets $status (124 when it didn't).
finish() {
    wait_exit 20
    status=$VIEWER_STATUS
}

# 1. The window, the picture, a key that does nothing, then Escape.
start
geometry=$(xdotool getwindowgeometry "$wid")
echo "$geometry" | grep -q "Position: 0,0" || fail "window not at (0, 0): $geometry"
echo "$geometry" | grep -q "Geometry: 768x768" || fail "client area not 768x768: $geometry"
final_screenshot "$work/shot.png" || fail "no steady picture"
[ "$(picture_size "$work/shot.png")" = 768x768 ] || fail "screenshot not 768x768"
# The treemap fills the upper-right quarter; the upper-left quarter stays white.
shot=$work/shot.png
[ "$(pixel "$shot" 576 192)" != "srgb(255,255,255)" ] || fail "upper-right quarter is empty"
[ "$(pixel "$shot" 192 192)" = "srgb(255,255,255)" ] || fail "upper-left quarter is not white: $(pixel "$shot" 192 192)"
[ "$(pixel "$shot" 380 380)" = "srgb(255,255,255)" ] || fail "treemap spills left of the centre"
xdotool key --window "$wid" a
sleep 0.3
kill -0 "$viewer" 2>/dev/null || fail "an ordinary key ended the viewer"
xdotool key --window "$wid" Escape 2>/dev/null
finish
# The key's release may not reach a window that is already gone, which leaves
# Escape down in the server: the next viewer would see it at once.
xdotool keyup Escape 2>/dev/null
[ "$status" -eq 0 ] || fail "Escape: exit status $status"

# 2. The close box: the window manager's close request.
start
sleep 0.3
"$send_close" "$wid" || fail "could not send the close request"
finish
[ "$status" -eq 0 ] || fail "close request: exit status $status"

# 3. Ctrl-C in the terminal.
start
sleep 0.3
kill -INT "$viewer"
finish
[ "$status" -eq 130 ] || fail "interrupt: exit status $status (128 + SIGINT expected)"

# 4. No display at all: one clear line and a failure status, at once.
(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$arbo") 2>"$work/stderr"
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "no display: exit status $status"
grep -qx "arbo: DISPLAY is not set" "$work/stderr" || fail "no display: said $(cat "$work/stderr")"
[ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "no display: more than one line: $(cat "$work/stderr")"

[ "$failures" -eq 0 ] && echo "all viewer checks passed"
exit "$failures"
