#!/usr/bin/env bash
# Exploring with the real viewer, pixels read back: the information panel
# (i, --info, ? and F1) stays in the upper-left quarter and leaves the picture
# as it was when hidden; a right click zooms into a directory (from the
# treemap and from the diagram, two levels deep), Backspace and Home come
# back, each picture equal to a fresh start on that directory; F5 scans again
# after files are added and removed; a viewer started with the panel shown
# (--info) answers the pointer, clicks and keys from its first picture; the
# names in the picture (--labels, l) leave the panel's quarter alone, go with
# l, and come with a zoom as a fresh start draws them.
# Run under tests/support/with-xvfb (no window manager: the window's drawing
# area starts at screen (0, 0)).
# Usage: viewer-explore.sh ARBO CASE     CASE: panel | zoom | rescan | info | labels
set -u
arbo=$(realpath "$1")
case=$2
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools --case "$case" xdotool import convert compare identify
export LC_ALL=C

begin_case "$case"

# The tree: t holds A (9000 bytes: B with h 600 and k 400, and g 8000) and
# f 1000; depth 3.
#
# Where things are, in window pixels (scene x, y -> 384 + 384x, 384 - 384y).
# Treemap of t: A's column is 9/10 of the quarter's width, and within it g
# takes 8/9 of the height, so the quarter's middle row at x 557 is on g,
# whose directory is A, whichever order the entries come in. Diagram of t
# (rows 0.8 / 3 apart): A, the one child with children, centred on its share
# of the span at (-0.09, -0.367), f at the span's end. Diagram of A (rows 0.4
# apart): B centred on its share at (-0.8, -0.5). Treemap of A: B's column,
# 1/9 wide, on the left when listed first, else on the right.
tree=$tmp/t
mkdir -p "$tree/A/B" "$tmp/work" "$tmp/bin"
truncate -s 8000 "$tree/A/g"
truncate -s 600 "$tree/A/B/h"
truncate -s 400 "$tree/A/B/k"
truncate -s 1000 "$tree/f"
map_A=(557 192)
# shellcheck disable=SC2012 # ls -U: the directory order the scan sees
if [ "$(ls -U "$tree/A" | head -n 1)" = B ]; then map_B_in_A=(405 192); else map_B_in_A=(747 192); fi
map_f=(749 192)
if [ "$(ls -U "$tree" | head -n 1)" = f ]; then map_f=(403 192); fi
box_A=(349 525)
box_f=(730 525)
box_B_in_A=(77 576)

# Starts the viewer on the arguments given and waits for its window and its
# first picture.
launch() {
  start_viewer "$tmp/work" "$tmp/viewer.log" env ARBO_RECORD="$tmp/record" ARBO_RECORD_ENV="$tmp/envs" \
    PATH="$tmp/bin:$PATH" "$arbo" "$@"
  wait_window 30 || fail "no window"
  xdotool windowfocus --sync "$VIEWER_WID" 2>/dev/null
  final_screenshot "$tmp/first.png" || fail "no steady first picture"
}

# The picture after an action has been handled.
shot() {
  sleep 0.3
  final_screenshot "$1" || fail "no steady picture for $1"
}

# The fresh start's picture of each directory named, into $tmp/ref-NAME.png
# (NAME: the path with / as -), the pointer out of the way.
references() {
  local dir name
  for dir in "$@"; do
    name=${dir//\//-}
    xdotool mousemove 1000 1000
    launch "$tree${dir:+/$dir}"
    cp "$tmp/first.png" "$tmp/ref-${name:-root}.png"
    quit_viewer 10 || fail "the viewer on $dir did not end well"
  done
}

# same A B WHAT: the two pictures are equal.
same() {
  local n
  n=$(compare_pictures "$1" "$2") || fail "$3: $n pixels differ"
}

# outside_same A B WHAT: equal outside the upper-left quarter, different in it.
outside_same() {
  convert "$1" -fill black -draw "rectangle 0,0 383,383" "$tmp/a-out.png"
  convert "$2" -fill black -draw "rectangle 0,0 383,383" "$tmp/b-out.png"
  same "$tmp/a-out.png" "$tmp/b-out.png" "$3, outside the upper-left quarter"
  compare_pictures "$1" "$2" >/dev/null && fail "$3: the panel did not appear"
  return 0
}

install_recorder "$tmp/bin"
: >"$tmp/record"
: >"$tmp/envs"

case $case in
panel)
  xdotool mousemove 1000 1000
  launch "$tree"
  cp "$tmp/first.png" "$tmp/plain.png"
  # Without the panel the pointer changes nothing.
  for xy in "557 192" "600 100" "349 525" "100 700" "10 10"; do
    # shellcheck disable=SC2086 # two words
    xdotool mousemove $xy
    shot "$tmp/hover.png"
    same "$tmp/plain.png" "$tmp/hover.png" "hover at $xy without the panel"
  done
  xdotool key i
  shot "$tmp/info.png"
  outside_same "$tmp/plain.png" "$tmp/info.png" "i"
  # The panel follows the pointer, in its quarter only.
  xdotool mousemove "${map_A[@]}"
  shot "$tmp/info-g.png"
  outside_same "$tmp/plain.png" "$tmp/info-g.png" "pointer on g"
  compare_pictures "$tmp/info.png" "$tmp/info-g.png" >/dev/null && fail "the panel did not follow the pointer"
  xdotool mousemove "${box_A[@]}"
  shot "$tmp/info-A.png"
  compare_pictures "$tmp/info-g.png" "$tmp/info-A.png" >/dev/null && fail "the panel shows the same for g and A"
  xdotool mousemove 10 10
  shot "$tmp/info-back.png"
  same "$tmp/info.png" "$tmp/info-back.png" "the panel with the pointer back on no entry"
  # The help, then the facts again; F1 as ?.
  xdotool key question
  shot "$tmp/help.png"
  outside_same "$tmp/plain.png" "$tmp/help.png" "?"
  compare_pictures "$tmp/info.png" "$tmp/help.png" >/dev/null && fail "? showed no help"
  xdotool key question
  shot "$tmp/unhelp.png"
  same "$tmp/info.png" "$tmp/unhelp.png" "? twice"
  xdotool key F1
  shot "$tmp/help-f1.png"
  same "$tmp/help.png" "$tmp/help-f1.png" "F1 against ?"
  xdotool key F1
  # Hidden: exactly the picture it covered.
  xdotool key i
  shot "$tmp/hidden.png"
  same "$tmp/plain.png" "$tmp/hidden.png" "the panel hidden again"
  quit_viewer 10 || fail "the viewer did not end well"
  # --info: the same panel from the start, the same pixels for the same state.
  xdotool mousemove 10 10
  launch --info "$tree"
  same "$tmp/info.png" "$tmp/first.png" "--info against i"
  quit_viewer 10 || fail "the viewer with --info did not end well"
  ;;
zoom)
  references "" A A/B
  xdotool mousemove 1000 1000
  launch "$tree"
  same "$tmp/ref-root.png" "$tmp/first.png" "the first picture"
  # From the treemap: a file's rectangle is its directory, A; then B's.
  xdotool mousemove "${map_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/z1.png"
  same "$tmp/ref-A.png" "$tmp/z1.png" "right click on g in the treemap"
  xdotool mousemove "${map_B_in_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/z2.png"
  same "$tmp/ref-A-B.png" "$tmp/z2.png" "right click on B's rectangle"
  # A left click in the zoomed picture: the entry's full path. The diagram
  # of B: its leaves at x 0 and 0.9 of row -0.9, the first listed at 0.
  first=$(ls -U "$tree/A/B" | head -n 1)
  click 384 730
  for _ in $(seq 100); do [ "$(count_env_runs "$tmp/envs")" -ge 1 ] && break; sleep 0.1; done
  env_value "$tmp/envs" 1 ARBO_PATH || fail "no ARBO_PATH for the click in the zoomed picture"
  [ "$ENV_VALUE" = "$tree/A/B/$first" ] || fail "ARBO_PATH in the zoomed picture: $ENV_VALUE"
  [ "$(record_lines "$tmp/record")" = "1 $first" ] || fail "afficher got: $(record_lines "$tmp/record")"
  xdotool mousemove 1000 1000
  xdotool key BackSpace
  shot "$tmp/z3.png"
  same "$tmp/ref-A.png" "$tmp/z3.png" "Backspace from B"
  xdotool key Home
  shot "$tmp/z4.png"
  same "$tmp/ref-root.png" "$tmp/z4.png" "Home"
  # From the diagram: A's box, then B's, and back up one level at a time.
  xdotool mousemove "${box_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/z5.png"
  same "$tmp/ref-A.png" "$tmp/z5.png" "right click on A's box"
  xdotool mousemove "${box_B_in_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/z6.png"
  same "$tmp/ref-A-B.png" "$tmp/z6.png" "right click on B's box"
  xdotool key BackSpace
  xdotool key BackSpace
  shot "$tmp/z7.png"
  same "$tmp/ref-root.png" "$tmp/z7.png" "Backspace twice"
  # What would not change the root does nothing: a file of the root, no
  # entry, Backspace or Home at the root.
  for xy in "${map_f[*]}" "${box_f[*]}" "100 100" "767 767"; do
    # shellcheck disable=SC2086 # two words
    xdotool mousemove $xy click 3
  done
  xdotool mousemove 1000 1000
  xdotool key BackSpace key Home
  shot "$tmp/z8.png"
  same "$tmp/ref-root.png" "$tmp/z8.png" "right clicks on no directory, Backspace and Home at the root"
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
info)
  references "" A
  xdotool mousemove 10 10
  launch --info "$tree"
  outside_same "$tmp/ref-root.png" "$tmp/first.png" "--info"
  xdotool mousemove "${map_A[@]}"
  shot "$tmp/info-g.png"
  compare_pictures "$tmp/first.png" "$tmp/info-g.png" >/dev/null && fail "--info: the panel did not follow the pointer"
  click "${map_A[@]}"
  for _ in $(seq 100); do [ "$(count_records "$tmp/record")" -ge 1 ] && break; sleep 0.1; done
  [ "$(record_lines "$tmp/record")" = "1 g" ] || fail "--info: a click on g gave afficher: $(record_lines "$tmp/record")"
  xdotool key i
  shot "$tmp/hidden.png"
  same "$tmp/ref-root.png" "$tmp/hidden.png" "--info, then i"
  xdotool mousemove "${map_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/zoomed.png"
  same "$tmp/ref-A.png" "$tmp/zoomed.png" "--info, i, then a right click on g"
  quit_viewer 10 || fail "the viewer with --info did not end well"
  ;;
labels)
  references "" A
  xdotool mousemove 1000 1000
  launch --labels "$tree/A"
  cp "$tmp/first.png" "$tmp/lab-A.png"
  quit_viewer 10 || fail "the viewer on A with --labels did not end well"
  launch --labels "$tree"
  cp "$tmp/first.png" "$tmp/lab-root.png"
  compare_pictures "$tmp/ref-root.png" "$tmp/lab-root.png" >/dev/null && fail "--labels wrote no name"
  convert "$tmp/ref-root.png" -crop 384x384+0+0 +repage "$tmp/ref-quarter.png"
  convert "$tmp/lab-root.png" -crop 384x384+0+0 +repage "$tmp/lab-quarter.png"
  same "$tmp/ref-quarter.png" "$tmp/lab-quarter.png" "--labels, the upper-left quarter"
  xdotool key l
  shot "$tmp/hidden.png"
  same "$tmp/ref-root.png" "$tmp/hidden.png" "--labels, then l"
  xdotool key l
  shot "$tmp/again.png"
  same "$tmp/lab-root.png" "$tmp/again.png" "--labels, then l twice"
  click "${map_A[@]}"
  for _ in $(seq 100); do [ "$(count_records "$tmp/record")" -ge 1 ] && break; sleep 0.1; done
  [ "$(record_lines "$tmp/record")" = "1 g" ] || fail "--labels: a click on g gave afficher: $(record_lines "$tmp/record")"
  xdotool mousemove "${map_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/zoomed.png"
  same "$tmp/lab-A.png" "$tmp/zoomed.png" "--labels, a right click on g against a start on A"
  quit_viewer 10 || fail "the viewer with --labels did not end well"
  ;;
rescan)
  xdotool mousemove 1000 1000
  launch "$tree"
  xdotool mousemove "${box_A[@]}" click 3
  xdotool mousemove 1000 1000
  # Files added and removed: the zoom into A stays.
  truncate -s 3000 "$tree/A/new"
  rm "$tree/A/B/k"
  truncate -s 2000 "$tree/f2"
  xdotool key F5
  shot "$tmp/r1.png"
  xdotool key Home
  shot "$tmp/r2.png"
  # A gone: back to the root.
  xdotool mousemove "${box_A[@]}" click 3
  xdotool mousemove 1000 1000
  shot "$tmp/r3.png"
  compare_pictures "$tmp/r2.png" "$tmp/r3.png" >/dev/null && fail "no zoom into A after the rescan"
  mv "$tree/A" "$tmp/A-moved"
  mkdir "$tree/C"
  truncate -s 5000 "$tree/C/x"
  xdotool key F5
  shot "$tmp/r4.png"
  quit_viewer 10 || fail "the viewer did not end well"
  # The fresh starts on the trees as they were at each rescan.
  mv "$tmp/A-moved" "$tree/A"
  mv "$tree/C" "$tmp/C-moved"
  references "" A
  same "$tmp/ref-A.png" "$tmp/r1.png" "F5 in A after files were added and removed"
  same "$tmp/ref-root.png" "$tmp/r2.png" "Home after F5"
  rm -rf "$tree/A"
  mv "$tmp/C-moved" "$tree/C"
  references ""
  same "$tmp/ref-root.png" "$tmp/r4.png" "F5 in A once A is gone"
  ;;
*) fail "unknown case" ;;
esac
echo "ok ($case)"
