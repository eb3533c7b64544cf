#!/usr/bin/env bash
# The viewer on an index draws and clicks exactly as on the scan of the same
# tree, the tree deleted before the index is shown: the root and a directory
# below it, with and without --disk-usage (hard links whose first one lies
# outside the directory shown), with --exclude; the same final picture pixel
# for pixel, the same arguments and ARBO_PATH, ARBO_SIZE, ARBO_TYPE for
# clicks all over the window; F5 leaves the picture as it is.
# Run under tests/support/with-xvfb.
# Usage: index-viewer.sh ARBO
set -u
arbo=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools xdotool import convert compare
begin_case viewer

# Hostile names (quotes, $(...), a line feed, bytes not UTF-8, 255 bytes),
# nested directories of different weights, an empty directory, a link, a
# FIFO, hard links in two directories, names left out by a pattern.
tree=$tmp/tree
mkdir -p "$tree/docs/deep/er" "$tree/empty" "$tree/work" "$tmp/bin"
LC_ALL=C
head -c 30000 /dev/zero >"$tree/docs/notes.txt"
head -c 9000 /dev/zero >"$tree/docs/deep/er/$(printf 'tab\there\nnew\xff\xfe"q\\')"
# shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
head -c 12000 /dev/zero >"$tree/it's a \$(touch pwned) ; & | > pwned"
head -c 7000 /dev/zero >"$tree/docs/$(head -c 255 /dev/zero | tr '\0' L)"
head -c 20000 /dev/urandom >"$tree/work/linked"
ln "$tree/work/linked" "$tree/docs/link2"
head -c 15000 /dev/zero >"$tree/work/skip.tmp"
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

# Runs the viewer with ARGS, takes its final picture as $1.png (with F5=1,
# presses F5 and takes it again as $1-f5.png) and clicks every point,
# recording into $1.record and $1.env.
show() {
  local name=$1 p
  shift
  : >"$tmp/$name.record"
  : >"$tmp/$name.env"
  start_viewer "$tmp" "$tmp/viewer.log" env ARBO_RECORD="$tmp/$name.record" ARBO_RECORD_ENV="$tmp/$name.env" \
    PATH="$tmp/bin:$PATH" "$arbo" "$@"
  wait_window 30 || fail "$name: no window"
  final_screenshot "$tmp/$name.png" || fail "$name: no final picture"
  if [ "${F5:-}" = 1 ]; then
    xdotool key --window "$VIEWER_WID" F5
    final_screenshot "$tmp/$name-f5.png" || fail "$name: no picture after F5"
  fi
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

# Each case: a name, the options of the scan and of its index, the
# directory shown below the root ("" for the root).
cases=(
  "root||"
  "du|--disk-usage|"
  "exclude|--exclude=*.tmp --exclude=deep|"
  "docs||/docs"
  "docs-du|--disk-usage|/docs"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options sub <<<"$c"
  read -r -a opts <<<"$options"
  env -u DISPLAY "$arbo" "${opts[@]}" --index="$tmp/$name.db" "$tree" || fail "$name: --index failed"
  show "scan-$name" "${opts[@]}" "$tree$sub"
done
# The picture must show something for the comparison to mean anything, and
# the types a click learns from the index must be there to be learnt.
grep -q 'notes.txt' "$tmp/scan-root.args" || fail "no click reached notes.txt: $(sort -u "$tmp/scan-root.args" | head)"
for t in link dir; do
  grep -q "^ARBO_TYPE=$t\$" "$tmp/scan-root.vars" || fail "no click on an entry of type $t"
done
cmp -s "$tmp/scan-docs.vars" "$tmp/scan-docs-du.vars" && fail "--disk-usage changed no size"

# Nothing of the tree is read from here on.
rm -rf "$tree"
for c in "${cases[@]}"; do
  IFS='|' read -r name options sub <<<"$c"
  shown=()
  [ -n "$sub" ] && shown=("$tree$sub")
  F5=$([ "$name" = root ] && echo 1) show "db-$name" --db="$tmp/$name.db" "${shown[@]}"
  same "scan-$name" "db-$name"
done
n=$(compare_pictures "$tmp/db-root.png" "$tmp/db-root-f5.png") || fail "F5 on an index changed $n pixels"
echo "index viewer: pictures and clicks the same from the index, the tree deleted, as on the scan: ${#cases[@]} cases"
