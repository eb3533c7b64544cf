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
# shellcheck source=SCRIPTDIR/../support/clicks.sh
. "$(dirname "$0")/../support/clicks.sh"
require_tools xdotool import convert compare ncdu
begin_case viewer

# The tree of clicks.sh, with a sparse file.
tree=$tmp/tree
LC_ALL=C
make_click_tree "$tree"
truncate -s 100000 "$tree/work/sparse"
printf 'x' >>"$tree/work/sparse"

# Runs the viewer with ARGS (its standard input from the file $INPUT when
# set), takes its final picture as $1.png and clicks every point, recording
# into $1.record and $1.env.
show() {
  start_recorded "$1" "$arbo" "${@:2}"
  click_recorded "$1"
}

env -u DISPLAY "$arbo" -o "$tmp/ours.json" "$tree" || fail "-o failed"
ncdu -o "$tmp/ncdu.json" "$tree" 2>/dev/null || fail "ncdu -o failed"
show scan "$tree"
# The picture must show something for the comparison to mean anything.
grep -q 'notes.txt' "$tmp/scan.args" || fail "no click reached notes.txt: $(sort -u "$tmp/scan.args" | head)"
show ours -f "$tmp/ours.json"
same_as scan ours
show ncdu -f "$tmp/ncdu.json"
same_as scan ncdu
show scan-du --disk-usage "$tree"
cmp -s "$tmp/scan.vars" "$tmp/scan-du.vars" && fail "--disk-usage changed no size"
INPUT=$tmp/ours.json show ours-du --disk-usage -f -
same_as scan-du ours-du
show ncdu-du --disk-usage -f "$tmp/ncdu.json"
same_as scan-du ncdu-du
echo "exchange viewer: pictures and clicks the same for the scan, -f of arbo's and ncdu's files, with and without --disk-usage"
