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
# shellcheck source=SCRIPTDIR/../support/clicks.sh
. "$(dirname "$0")/../support/clicks.sh"
require_tools xdotool import convert compare
begin_case viewer

# The tree of clicks.sh, with a 255-byte name and names left out by a
# pattern.
tree=$tmp/tree
LC_ALL=C
make_click_tree "$tree"
head -c 7000 /dev/zero >"$tree/docs/$(head -c 255 /dev/zero | tr '\0' L)"
head -c 15000 /dev/zero >"$tree/work/skip.tmp"

# Runs the viewer with ARGS, takes its final picture as $1.png (with F5=1,
# presses F5 and takes it again as $1-f5.png) and clicks every point,
# recording into $1.record and $1.env.
show() {
  local name=$1
  shift
  start_recorded "$name" "$arbo" "$@"
  if [ "${F5:-}" = 1 ]; then
    xdotool key --window "$VIEWER_WID" F5
    final_screenshot "$tmp/$name-f5.png" || fail "$name: no picture after F5"
  fi
  click_recorded "$name"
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
  same_as "scan-$name" "db-$name"
done
n=$(compare_pictures "$tmp/db-root.png" "$tmp/db-root-f5.png") || fail "F5 on an index changed $n pixels"
echo "index viewer: pictures and clicks the same from the index, the tree deleted, as on the scan: ${#cases[@]} cases"
