#!/usr/bin/env bash
# The real viewer under Xvfb before its picture is complete: the window comes,
# white, while the tree is still being scanned, a click made then is answered once
# the buttons exist, as a click on the final picture is, and Escape or the
# close request ends it at once, as Escape does while F5 scans it again; a
# window resized meanwhile shows the picture at its place.
# Usage: viewer-early.sh ARBO SEND_CLOSE [DIRECTORIES [RESCAN_MS]]
#        (run under tests/support/with-xvfb; DIRECTORIES of 1,000 files each
#        make the tree, 200 by default: fewer for a sanitized build, which is
#        many times slower; RESCAN_MS bounds Escape during a rescan, 1000 by
#        default)
set -u
arbo=$(realpath "$1")
send_close=$(realpath "$2")
directories=${3:-200}
rescan_ms=${4:-1000}
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools xdotool import xwd convert compare identify
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'kill_viewer; rm -rf "$work"' EXIT
mkdir -p "$work/cwd" "$work/bin"
install_recorder "$work/bin"
# Long enough to scan on one thread that the window comes well before the
# picture: directories of 1,000 files of 1 KiB.
for d in $(seq "$directories"); do
  mkdir -p "$work/tree/$d" && (cd "$work/tree/$d" && seq 1000 | xargs truncate -s 1K)
done

# 1. A click as soon as the window shows, then one on the final picture at the
# same pixel: afficher gets the same name twice, in that order.
: >"$work/record"
start_viewer "$work/cwd" "$work/log" env ARBO_RECORD="$work/record" PATH="$work/bin:$PATH" \
  "$arbo" --threads 1 "$work/tree"
wait_window 60 || fail "no window"
click 576 192
early=$(count_records "$work/record")
final_screenshot "$work/shot.png" 120 || fail "no final picture"
for _ in $(seq 100); do [ "$(count_records "$work/record")" -ge 1 ] && break; sleep 0.05; done
[ "$early" -eq 0 ] || echo "note: the picture was complete before the first click"
click 576 192
for _ in $(seq 100); do [ "$(count_records "$work/record")" -ge 2 ] && break; sleep 0.05; done
mapfile -t runs < <(record_lines "$work/record")
[ "${#runs[@]}" -eq 2 ] || fail "afficher ran ${#runs[@]} times for two clicks"
[ "${runs[0]-}" = "${runs[1]-}" ] || fail "the early click gave '${runs[0]-}', the late one '${runs[1]-}'"
[[ ${runs[0]-} == "1 "* ]] || fail "the early click gave no entry: '${runs[0]-}'"
quit_viewer 10 || fail "Escape after the clicks: status $VIEWER_STATUS"

# 2. Escape and the close request while the tree is scanned: at once, 0.
# Meanwhile the window is white from the moment it shows, not black or
# whatever the display had there.
convert -size 768x768 xc:white "$work/white.png"
for how in escape close; do
  start_viewer "$work/cwd" "$work/log" "$arbo" --threads 1 "$work/tree"
  # On a tree that takes a while to scan (not the sanitized build's few
  # directories, whose picture may come first).
  if [ "$how" = escape ] && [ "$directories" -ge 100 ]; then
    # Looked at 50 ms after it is mapped (wait_window looks every 0.1 s):
    # it was black for a tenth of a second and more while the OpenGL library
    # compiled its code for a first frame.
    for _ in $(seq 2000); do
      VIEWER_WID=$(xdotool search --onlyvisible --name "^$viewer_title\$" 2>/dev/null | head -n 1)
      [ -n "$VIEWER_WID" ] && break
      kill -0 "$VIEWER_PID" 2>/dev/null || break
    done
    sleep 0.05
    if [ -n "$VIEWER_WID" ] && xwd -silent -id "$VIEWER_WID" >"$work/early.xwd" 2>/dev/null &&
      convert "xwd:$work/early.xwd" "$work/early.png"; then
      differ=$(compare_pictures "$work/white.png" "$work/early.png") ||
        fail "the window as it shows, during the scan: $differ pixels are not white"
    fi
  fi
  wait_window 60 || { fail "$how: no window"; continue; }
  sleep 0.2
  start=$(viewer_now_ms)
  if [ "$how" = escape ]; then
    xdotool key --window "$VIEWER_WID" Escape 2>/dev/null
  else
    "$send_close" "$VIEWER_WID" || fail "could not send the close request"
  fi
  wait_exit 20
  took=$((VIEWER_ENDED_MS - start))
  # The key's release may not reach the window, gone already: it would stay
  # down in the server for the next viewer.
  xdotool keyup Escape 2>/dev/null
  [ "$VIEWER_STATUS" -eq 0 ] || fail "$how during the scan: status $VIEWER_STATUS"
  # Generous for a loaded machine; the benchmark measures it closely.
  [ "$took" -le 1000 ] || fail "$how during the scan: ended after $took ms"
  echo "$how during the scan: ended after $took ms"
done

# 3. The window resized while the tree is scanned (the first frame may not
# even be drawn yet): the picture comes at its place, the top-left corner,
# the same as without the resize, and the rest of the window is white.
start_viewer "$work/cwd" "$work/log" "$arbo" --threads 1 "$work/tree"
wait_window 60 || fail "resize: no window"
xdotool windowsize "$VIEWER_WID" 1000 900 || fail "resize: cannot resize"
final_screenshot "$work/resized.png" 120 || fail "resize: no final picture"
if [ "$(picture_size "$work/resized.png")" = 1000x900 ]; then
  convert "$work/resized.png" -crop 768x768+0+0 +repage "$work/resized-crop.png"
  differ=$(compare_pictures "$work/shot.png" "$work/resized-crop.png") ||
    fail "resized during the scan: $differ pixels of the picture differ"
  [ "$(pixel "$work/resized.png" 999 899)" = "srgb(255,255,255)" ] &&
    [ "$(pixel "$work/resized.png" 100 850)" = "srgb(255,255,255)" ] ||
    fail "resized during the scan: the rest of the window is not white"
else
  fail "resize: the window is $(picture_size "$work/resized.png")"
fi
quit_viewer 10 || fail "resize: Escape: status $VIEWER_STATUS"

# 4. Escape while F5 scans the tree again: at once, 0; the window answers
# meanwhile.
start_viewer "$work/cwd" "$work/log" "$arbo" --threads 1 "$work/tree"
wait_window 60 || fail "rescan: no window"
final_screenshot "$work/before.png" 120 || fail "rescan: no picture"
xdotool key --window "$VIEWER_WID" F5 2>/dev/null
sleep 0.2
kill -0 "$VIEWER_PID" 2>/dev/null || fail "F5 ended the viewer"
start=$(viewer_now_ms)
xdotool key --window "$VIEWER_WID" Escape 2>/dev/null
wait_exit 20
took=$((VIEWER_ENDED_MS - start))
xdotool keyup Escape 2>/dev/null
[ "$VIEWER_STATUS" -eq 0 ] || fail "Escape during the rescan: status $VIEWER_STATUS"
[ "$took" -le "$rescan_ms" ] || fail "Escape during the rescan: ended after $took ms"
echo "Escape during the rescan: ended after $took ms"

[ "$failures" -eq 0 ] && echo "PASS: early window, early click, early Escape"
[ "$failures" -eq 0 ]
