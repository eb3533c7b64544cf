#!/usr/bin/env bash
# Drives the real viewer with the mouse and checks what `afficher` learns of
# the clicked entry in its environment (ARBO_PATH, ARBO_SIZE, ARBO_TYPE), and
# that clicks still land on what is drawn once the window has been resized.
# Run under tests/support/with-xvfb (no window manager: the window's drawing
# area starts at screen (0, 0)).
# Usage: viewer-entries.sh ARBO CASE     CASE: entries | roots | resize
set -u
arbo=$(realpath "$1")
case=$2
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
needed=(xdotool perl)
[ "$case" = resize ] && needed+=(import convert compare identify xprop)
require_tools --case "$case" "${needed[@]}"
export LC_ALL=C  # names are bytes

begin_case "$case"

# The tree: one directory of two files (4000 bytes), an empty directory, a
# FIFO, a link, and files whose names a shell or a terminal would take apart,
# sparse and large enough to be wide columns of the treemap.
tree=$tmp/tree
mkdir -p "$tree/sub" "$tree/void" "$tmp/work" "$tmp/bin"
truncate -s 3000 "$tree/sub/a.bin"
truncate -s 1000 "$tree/sub/b.bin"
truncate -s 1000000 "$tree/file.txt"
ln -s file.txt "$tree/link"
mkfifo "$tree/fifo"
# shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
hostile=("it's" '$(touch pwned)' $'new\nline' $'\xff\xfe not UTF-8' "$(printf 'L%.0s' $(seq 255))")
for name in "${hostile[@]}"; do truncate -s 200000 "$tree/$name" || fail "cannot make a file named $(printf %q "$name")"; done
long=${hostile[4]}

# The entries of directory $1 in the order the scan lists them (readdir's),
# into the array `listed`.
list_dir() {
  listed=()
  local name
  while IFS= read -r -d '' name; do listed+=("$name"); done < <(
    perl -e 'opendir(my $d, $ARGV[0]) or die; print "$_\0" for grep { $_ ne "." && $_ ne ".." } readdir $d' "$1")
}

# Where the root's children are, in window pixels (scene x, y -> 384 + 384x,
# 384 - 384y), from their sizes as the scan weighs them (a link's own size, a
# directory with entries the sum of theirs): `names`, and for each the x of
# the centre of its treemap column on the row y = 192 (empty when narrower
# than 8 pixels) and the x of its diagram box on the row y = 576 (depth 2: the
# root's children on the row -0.5). In the diagram the one child with
# children, sub, comes first on its share of the span; the leaves follow at
# equal steps from its centre to the span's right end.
list_dir "$tree"
names=("${listed[@]}")
weights=()
for name in "${names[@]}"; do
  if [ "$name" = sub ]; then weights+=(4000); else weights+=("$(stat -c %s "$tree/$name")"); fi
done
read -r -a treemap_x < <(printf '%s\n' "${weights[@]}" | awk '
  { w[NR] = $1; total += $1 }
  END { s = 0; for (i = 1; i <= NR; i++) { e = s + w[i] / total
          x = 384 + 384 * (s + e) / 2; printf "%s ", ((e - s) * 384 >= 8 ? int(x + 0.5) : "-"); s = e } }')
read -r -a diagram_x < <(for i in "${!names[@]}"; do
  [ "${names[$i]}" = sub ] && echo "${weights[$i]} 1" || echo "${weights[$i]} 0"; done | awk '
  { w[NR] = $1; inner[NR] = $2; total += $1; if (!$2) leaves++ }
  END { start = -0.9; for (i = 1; i <= NR; i++) if (inner[i]) { end = start + 1.8 * w[i] / total
          base = (end - start) / 2 + start; x[i] = base; start = end }
        step = (0.9 - base) / leaves; at = base
        for (i = 1; i <= NR; i++) if (!inner[i]) { at += step; x[i] = at }
        for (i = 1; i <= NR; i++) printf "%d ", int(384 + 384 * x[i] + 0.5) }')
[ ${#treemap_x[@]} -eq ${#names[@]} ] && [ ${#diagram_x[@]} -eq ${#names[@]} ] || fail "layout not computed"
# The two files of sub sit on top of each other below it (row -0.9, y 730),
# at its left end: the later one listed is chosen.
list_dir "$tree/sub"
sub_last=${listed[1]}
index_of() {
  local i
  for i in "${!names[@]}"; do [ "${names[$i]}" = "$1" ] && { echo "$i"; return; }; done
  fail "no entry $1"
}

install_recorder "$tmp/bin"
record=$tmp/record
envs=$tmp/envs
: >"$record"
: >"$envs"

# Starts the viewer in directory $1 with the recorder first on PATH, any
# further arguments as environment settings, and waits for its window.
launch() {
  local work=$1
  shift
  start_viewer "$work" "$tmp/viewer.log" env ARBO_RECORD="$record" ARBO_RECORD_ENV="$envs" \
    PATH="$tmp/bin:$PATH" "$@" "$arbo"
  wait_window 30 || fail "no window"
}

# Clicks window pixel ($1, $2) and waits for the run it starts (30 s at most).
runs=0
press() {
  click "$1" "$2"
  runs=$((runs + 1))
  local i
  for i in $(seq 300); do
    [ "$(count_env_runs "$envs")" -ge "$runs" ] && [ "$(count_records "$record")" -ge "$runs" ] && return 0
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer died"
    sleep 0.1
  done
  fail "expected $runs runs of afficher, saw $(count_env_runs "$envs")"
}

# The argument of the last run.
last_argument() {
  local LC_ALL=C k arg n=0
  LAST_ARGUMENT=""
  while IFS= read -r -d '' k; do
    n=$((n + 1))
    for ((; k > 0; k--)); do IFS= read -r -d '' arg; [ "$n" -eq "$runs" ] && LAST_ARGUMENT=$arg; done
  done <"$record"
}

# Checks the last run: its argument $1, then ARBO_PATH, ARBO_SIZE, ARBO_TYPE
# ($2 $3 $4), each set exactly once; with only $1, the three unset.
expect_run() {
  local what="click $runs ($(printf %q "$1"))" var want status
  last_argument
  [ "$LAST_ARGUMENT" = "$1" ] || fail "$what: argument $(printf %q "$LAST_ARGUMENT")"
  local vars=(ARBO_PATH ARBO_SIZE ARBO_TYPE) wanted=("${@:2}")
  for i in 0 1 2; do
    var=${vars[$i]}
    env_value "$envs" "$runs" "$var"
    status=$?
    if [ $# -eq 1 ]; then
      [ "$status" -eq 1 ] || fail "$what: $var is set: $(printf %q "$ENV_VALUE")"
    else
      want=${wanted[$i]}
      [ "$status" -eq 0 ] || fail "$what: $var not set once (status $status)"
      [ "$ENV_VALUE" = "$want" ] || fail "$what: $var is $(printf %q "$ENV_VALUE"), not $(printf %q "$want")"
    fi
  done
}

# Clicks the diagram box of root child $1 and checks its facts: size $2,
# type $3, path prefix $4 (the root as the viewer reaches it).
diagram_entry() {
  local i
  i=$(index_of "$1")
  press "${diagram_x[$i]}" 576
  expect_run "${1:0:151}" "$4$1" "$2" "$3"
}

# Clicks the treemap column of root child $1 (when it is wide enough) and
# checks its facts as diagram_entry does.
treemap_entry() {
  local i
  i=$(index_of "$1")
  [ "${treemap_x[$i]}" != - ] || fail "treemap column of $1 too narrow"
  press "${treemap_x[$i]}" 192
  expect_run "${1:0:151}" "$4$1" "$2" "$3"
}

no_pwned() {
  [ -e "$tmp/work/pwned" ] || [ -e "$tree/pwned" ] && fail "a name was run by a shell"
  return 0
}

void_size=$(stat -c %s "$tree/void")

case $case in
entries)
  # Stale values in the viewer's own environment never reach the command.
  printf '%s\n' "$tree" >"$tmp/work/chemin.txt"
  launch "$tmp/work" ARBO_PATH=stale ARBO_SIZE=stale ARBO_TYPE=stale
  press 192 192
  expect_run erreur_zone_non_reconnue
  diagram_entry sub 4000 dir "$tree/"
  diagram_entry void "$void_size" dir "$tree/"
  diagram_entry file.txt 1000000 file "$tree/"
  diagram_entry link 8 link "$tree/"
  diagram_entry fifo 0 other "$tree/"
  for name in "${hostile[@]}"; do
    diagram_entry "$name" 200000 file "$tree/"
    treemap_entry "$name" 200000 file "$tree/"
  done
  treemap_entry file.txt 1000000 file "$tree/"
  # Below sub in the diagram: a path two names deep.
  press "${diagram_x[$(index_of sub)]}" 730
  expect_run "$sub_last" "$tree/sub/$sub_last" "$(stat -c %s "$tree/sub/$sub_last")" file
  press 767 767
  expect_run erreur_zone_non_reconnue
  no_pwned
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
roots)
  # A root ending in "/" gets no second one; the working directory shown
  # (an empty path) gives paths relative to it, which the command shares.
  printf '%s/\n' "$tree" >"$tmp/work/chemin.txt"
  launch "$tmp/work"
  treemap_entry file.txt 1000000 file "$tree/"
  diagram_entry "$long" 200000 file "$tree/"
  quit_viewer 10 || fail "the viewer did not end well"
  launch "$tree"
  treemap_entry file.txt 1000000 file ""
  diagram_entry link 8 link ""
  diagram_entry void "$void_size" dir ""
  diagram_entry fifo 0 other ""
  env_value "$envs" "$runs" PWD
  [ "$ENV_VALUE" = "$tree" ] || fail "the command runs in $ENV_VALUE, not in the directory shown"
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
resize)
  printf '%s\n' "$tree" >"$tmp/work/chemin.txt"
  launch "$tmp/work"
  # The size hints: the window may be neither smaller nor larger.
  hints=$(xprop -id "$VIEWER_WID" WM_NORMAL_HINTS)
  grep -q "minimum size: 768 by 768" <<<"$hints" && grep -q "maximum size: 768 by 768" <<<"$hints" ||
    fail "size hints: $hints"
  final_screenshot "$tmp/before.png" || fail "no steady picture"
  [ "$(picture_size "$tmp/before.png")" = 768x768 ] || fail "first picture not 768x768"
  # Without a window manager nothing enforces the hints: the picture stays at
  # the top-left corner, 768x768, and the rest of the window is white.
  for size in "1000 900" "600 600" "768 768"; do
    read -r w h <<<"$size"
    xdotool windowsize "$VIEWER_WID" "$w" "$h" || fail "cannot resize to $w x $h"
    for _ in $(seq 50); do
      [ "$(xdotool getwindowgeometry "$VIEWER_WID" | grep -c "Geometry: ${w}x${h}")" -eq 1 ] && break
      sleep 0.1
    done
    VIEWER_SHOWN_MS=$(viewer_now_ms)
    final_screenshot "$tmp/after.png" || fail "no steady picture at $w x $h"
    [ "$(picture_size "$tmp/after.png")" = "${w}x$h" ] || fail "picture $(picture_size "$tmp/after.png") at $w x $h"
    vw=$((w < 768 ? w : 768))
    vh=$((h < 768 ? h : 768))
    convert "$tmp/after.png" -crop "${vw}x${vh}+0+0" +repage "$tmp/after-crop.png"
    convert "$tmp/before.png" -crop "${vw}x${vh}+0+0" +repage "$tmp/before-crop.png"
    differ=$(compare_pictures "$tmp/before-crop.png" "$tmp/after-crop.png") ||
      fail "at $w x $h, $differ pixels of the picture differ"
    if [ "$w" -gt 768 ]; then
      [ "$(pixel "$tmp/after.png" $((w - 1)) $((h - 1)))" = "srgb(255,255,255)" ] &&
        [ "$(pixel "$tmp/after.png" 900 100)" = "srgb(255,255,255)" ] &&
        [ "$(pixel "$tmp/after.png" 100 800)" = "srgb(255,255,255)" ] || fail "at $w x $h, the rest is not white"
    fi
    # Clicks on what the window still shows (x below its width).
    clicked=0
    for name in file.txt "${hostile[0]}"; do
      [ "${treemap_x[$(index_of "$name")]}" != - ] && [ "${treemap_x[$(index_of "$name")]}" -lt "$w" ] || continue
      treemap_entry "$name" "$(stat -c %s "$tree/$name")" file "$tree/"
      clicked=$((clicked + 1))
    done
    for name in sub fifo "${hostile[1]}"; do
      [ "${diagram_x[$(index_of "$name")]}" -lt "$w" ] || continue
      case $name in
      sub) diagram_entry sub 4000 dir "$tree/" ;;
      fifo) diagram_entry fifo 0 other "$tree/" ;;
      *) diagram_entry "$name" 200000 file "$tree/" ;;
      esac
      clicked=$((clicked + 1))
    done
    [ "$clicked" -ge 2 ] || fail "at $w x $h, fewer than two entries to click"
    press 192 192
    expect_run erreur_zone_non_reconnue
  done
  quit_viewer 10 || fail "the viewer did not end well"
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
echo "PASS ($case)"
