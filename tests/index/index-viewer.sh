#!/usr/bin/env bash
# The viewer on an index draws and clicks exactly as on the scan of the same
# tree, the tree deleted before the index is shown: the root and a directory
# below it, with and without --disk-usage (hard links whose first one lies
# outside the directory shown), with --exclude; the same final picture pixel
# for pixel, the same arguments and ARBO_PATH, ARBO_SIZE, ARBO_TYPE for
# clicks all over the window; Backspace above the directory shown reads its
# parent from the index, drawn and clicked as its scan; F5 scans nothing and
# says so in the panel, the picture otherwise as it was.
# Run under tests/support/with-xvfb.
# Usage: index-viewer.sh ARBO CASE   (CASE: a name from the table below)
set -u
arbo=$(realpath "$1")
case=$2
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
# shellcheck source=SCRIPTDIR/../support/clicks.sh
. "$(dirname "$0")/../support/clicks.sh"
require_tools xdotool import convert compare
begin_case "viewer $case"

# The tree of clicks.sh, with a 255-byte name and names left out by a
# pattern.
tree=$tmp/tree
LC_ALL=C
make_click_tree "$tree"
head -c 7000 /dev/zero >"$tree/docs/$(head -c 255 /dev/zero | tr '\0' L)"
head -c 15000 /dev/zero >"$tree/work/skip.tmp"

# Presses the key $2 and takes the final picture as $3, once the picture has
# changed from $1.
after_key() {
  local before=$1 key=$2 out=$3 deadline=$(($(viewer_now_ms) + 30000))
  xdotool key --window "$VIEWER_WID" "$key"
  while screenshot "$tmp/now.png" && [ "$(compare_pictures "$before" "$tmp/now.png")" = 0 ]; do
    [ "$(viewer_now_ms)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  final_screenshot "$out"
}

# Runs the viewer with ARGS, takes its final picture as $1.png (with F5=1,
# presses F5 and takes it again as $1-f5.png; with UP=1, presses Backspace
# and takes the new picture as $1.png) and clicks every point, recording
# into $1.record and $1.env.
show() {
  local name=$1
  shift
  start_recorded "$name" "$arbo" "$@"
  if [ "${F5:-}" = 1 ]; then
    after_key "$tmp/$name.png" F5 "$tmp/$name-f5.png" || fail "$name: no new picture after F5"
  fi
  if [ "${UP:-}" = 1 ]; then
    cp "$tmp/$name.png" "$tmp/$name-before.png"
    after_key "$tmp/$name-before.png" BackSpace "$tmp/$name.png" || fail "$name: no new picture after Backspace"
  fi
  click_recorded "$name"
}

# Each case: a name, the options of the scan and of its index, the
# directory shown below the root ("" for the root). "up" shows /docs from
# the index of the root and presses Backspace: the root, as scanned.
cases=(
  "root||"
  "du|--disk-usage|"
  "exclude|--exclude=*.tmp --exclude=deep|"
  "docs||/docs"
  "docs-du|--disk-usage|/docs"
  "up||"
)
row=""
for c in "${cases[@]}"; do [ "${c%%|*}" = "$case" ] && row=$c; done
[ -n "$row" ] || { echo "unknown case $case" >&2; exit 2; }
IFS='|' read -r name options sub <<<"$row"
read -r -a opts <<<"$options"
env -u DISPLAY "$arbo" "${opts[@]}" --index="$tmp/$name.db" "$tree" || fail "--index failed"
show "scan-$name" "${opts[@]}" "$tree$sub"
case $case in
root)
  # The picture must show something for the comparison to mean anything,
  # and the types a click learns from the index must be there to be learnt.
  grep -q 'notes.txt' "$tmp/scan-root.args" || fail "no click reached notes.txt: $(sort -u "$tmp/scan-root.args" | head)"
  for t in link dir; do
    grep -q "^ARBO_TYPE=$t\$" "$tmp/scan-root.vars" || fail "no click on an entry of type $t"
  done
  ;;
docs-du)
  show scan-docs "$tree/docs"
  cmp -s "$tmp/scan-docs.vars" "$tmp/scan-docs-du.vars" && fail "--disk-usage changed no size"
  ;;
esac

# Nothing of the tree is read from here on.
rm -rf "$tree"
shown=()
[ -n "$sub" ] && shown=("$tree$sub")
[ "$case" = up ] && shown=("$tree/docs")
F5=$([ "$case" = root ] && echo 1) UP=$([ "$case" = up ] && echo 1) show "db-$name" --db="$tmp/$name.db" "${shown[@]}"
same_as "scan-$name" "db-$name"
if [ "$case" = root ]; then
  # F5 scans nothing: the panel comes up in the empty quarter (upper left)
  # with a line saying so; nothing else changes.
  quarter=(-fill black -draw "rectangle 0,0 383,383")
  convert "$tmp/db-root.png" "${quarter[@]}" "$tmp/root-out.png"
  convert "$tmp/db-root-f5.png" "${quarter[@]}" "$tmp/f5-out.png"
  n=$(compare_pictures "$tmp/root-out.png" "$tmp/f5-out.png") || fail "F5 on an index changed $n pixels outside the panel"
  convert "$tmp/db-root-f5.png" -crop 384x384+0+0 +repage "$tmp/f5-panel.png"
  convert "$tmp/db-root.png" -crop 384x384+0+0 +repage "$tmp/root-panel.png"
  compare_pictures "$tmp/root-panel.png" "$tmp/f5-panel.png" >/dev/null && fail "F5 on an index showed no panel"
fi
echo "index viewer ($case): the picture and clicks the same from the index, the tree deleted, as on the scan"
