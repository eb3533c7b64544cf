#!/usr/bin/env bash
# The viewer on a saved tree draws and clicks exactly as on the scan of the
# same tree: arbo's own export, ncdu's, with and without --disk-usage; the
# same final picture pixel for pixel, and the same arguments and ARBO_PATH,
# ARBO_SIZE, ARBO_TYPE for clicks all over the window.
# Run under tests/support/with-xvfb.
# Usage: exchange-viewer.sh ARBO
set -u
arbo=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools xdotool import convert compare ncdu
begin_case viewer

# Hostile names, nested directories of different weights, an empty
# directory, links, a FIFO, hard links, a sparse file.
tree=$tmp/tree
mkdir -p "$tree/docs/deep/er" "$tree/empty" "$tree/work" "$tmp/bin"
LC_ALL=C
head -c 30000 /dev/zero >"$tree/docs/notes.txt"
head -c 9000 /dev/zero >"$tree/docs/deep/er/$(printf 'tab\there\nnew\xff\xfe"q\\')"
# shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
head -c 12000 /dev/zero >"$tree/it's a \$(touch pwned) ; & | > pwned"
head -c 20000 /dev/urandom >"$tree/work/linked"
ln "$tree/work/linked" "$tree/docs/link2"
truncate -s 100000 "$tree/work/sparse"
printf 'x' >>"$tree/work/sparse"
mkfifo "$tree/fifo"
ln -s docs "$tree/link"
install_recorder "$tmp/bin"

# Clicks all over the treemap (upper right) and the diagram (lower half).
points=()
for x in 400 450 500 550 600 650 700 750; do
  for y in 40 120 200 280 360; do points+=("$x $y"); done
done
for x in 60 200 330 460 600 740; do
  for y in 420 500 576 650 730; do points+=("$x $y"); done
done

# Runs the viewer with ARGS (its standard input from the file $INPUT when
# set), takes its final picture as $1.png and clicks every point, recording
# into $1.record and $1.env.
show() {
  local name=$1 p
  shift
  : >"$tmp/$name.record"
  : >"$tmp/$name.env"
  # A job in the background reads /dev/null unless told otherwise.
  start_viewer "$tmp" "$tmp/viewer.log" env INPUT="${INPUT:-/dev/null}" sh -c 'exec "$@" <"$INPUT"' sh env \
    ARBO_RECORD="$tmp/$name.record" ARBO_RECORD_ENV="$tmp/$name.env" PATH="$tmp/bin:$PATH" "$arbo" "$@"
  wait_window 30 || fail "$name: no window"
  final_screenshot "$tmp/$name.png" || fail "$name: no final picture"
  for p in "${points[@]}"; do
    # shellcheck disable=SC2086 # "X Y"
    click $p
  done
  for _ in $(seq 300); do
    [ "$(count_records "$tmp/$name.record")" -ge "${#points[@]}" ] && break
    sleep 0.1
  done
  [ "$(count_records "$tmp/$name.record")" -eq "${#points[@]}" ] || fail "$name: $(count_records "$tmp/$name.record") clicks recorded"
  quit_viewer || fail "$name: did not quit"
  # What afficher learnt: its arguments, and the three variables of each run.
  record_lines "$tmp/$name.record" >"$tmp/$name.args"
  : >"$tmp/$name.vars"
  for ((run = 1; run <= ${#points[@]}; run++)); do
    for var in ARBO_PATH ARBO_SIZE ARBO_TYPE; do
      env_value "$tmp/$name.env" "$run" "$var"
      printf '%s=%q\n' "$var" "$ENV_VALUE" >>"$tmp/$name.vars"
    done
  done
}

# Compares what $2 showed and was told with what $1 (a scan) was.
same() {
  local n
  n=$(compare_pictures "$tmp/$1.png" "$tmp/$2.png") || fail "$2: $n pixels differ from $1"
  cmp -s "$tmp/$1.args" "$tmp/$2.args" || fail "$2: other click arguments: $(diff "$tmp/$1.args" "$tmp/$2.args" | head)"
  cmp -s "$tmp/$1.vars" "$tmp/$2.vars" || fail "$2: other click variables: $(diff "$tmp/$1.vars" "$tmp/$2.vars" | head)"
}

env -u DISPLAY "$arbo" -o "$tmp/ours.json" "$tree" || fail "-o failed"
ncdu -o "$tmp/ncdu.json" "$tree" 2>/dev/null || fail "ncdu -o failed"
show scan "$tree"
# The picture must show something for the comparison to mean anything.
grep -q 'notes.txt' "$tmp/scan.args" || fail "no click reached notes.txt: $(sort -u "$tmp/scan.args" | head)"
show ours -f "$tmp/ours.json"
same scan ours
show ncdu -f "$tmp/ncdu.json"
same scan ncdu
show scan-du --disk-usage "$tree"
cmp -s "$tmp/scan.vars" "$tmp/scan-du.vars" && fail "--disk-usage changed no size"
INPUT=$tmp/ours.json show ours-du --disk-usage -f -
same scan-du ours-du
show ncdu-du --disk-usage -f "$tmp/ncdu.json"
same scan-du ncdu-du
echo "exchange viewer: pictures and clicks the same for the scan, -f of arbo's and ncdu's files, with and without --disk-usage"
