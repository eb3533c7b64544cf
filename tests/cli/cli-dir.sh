#!/usr/bin/env bash
# DIR on the command line against chemin.txt, through the real viewer's
# pictures: a DIR given shows the same picture as the same tree named in
# chemin.txt (relative after --, absolute, on one thread, and "" for the
# working directory), and chemin.txt is then not read at all.
# Usage: cli-dir.sh ARBO     (run under tests/support/with-xvfb)
set -u
arbo=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools xdotool import convert compare identify
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'kill_viewer; rm -rf "$tmp"' EXIT
work=$tmp/work
# The tree to show is named like an option; "other" gives another picture.
mkdir -p "$work/-x/docs/old" "$work/-x/media" "$work/other/a"
truncate -s 3000 "$work/-x/docs/report.txt"
truncate -s 1000 "$work/-x/docs/old/notes.txt"
truncate -s 8000 "$work/-x/media/film.mkv"
truncate -s 5000 "$work/other/a/one"
truncate -s 100 "$work/other/two"

# shot NAME DIR ARGS...: runs arbo ARGS... in DIR, writes its steady picture
# to $tmp/NAME.png and ends it with Escape.
shot() {
  local name=$1 dir=$2
  shift 2
  start_viewer "$dir" "$tmp/$name.log" "$arbo" "$@"
  if ! wait_window 60; then
    fail "$name: no window (arbo $*): $(tail -n 5 "$tmp/$name.log")"
    kill_viewer
    return 1
  fi
  final_screenshot "$tmp/$name.png" || fail "$name: no steady picture"
  quit_viewer || fail "$name: did not end with status 0"
}
# same A B: the pictures are equal pixel for pixel.
same() {
  local diff
  diff=$(compare_pictures "$tmp/$1.png" "$tmp/$2.png") || fail "$2 differs from $1 in ${diff:-?} pixels"
}
atime() { stat -c %X "$work/chemin.txt"; }
# chemin.txt naming DIR, with an access time in the past: reading it would
# bring the access time up to date (relatime).
name_in_chemin() {
  printf '%s\n' "$1" >"$work/chemin.txt"
  touch -a -d '2001-01-01 00:00:00' "$work/chemin.txt"
}

# The reference: the tree named (relative) in chemin.txt.
name_in_chemin "-x"
shot chemin "$work"
[ "$(picture_size "$tmp/chemin.png")" = 768x768 ] || fail "the picture is not 768x768"

# With chemin.txt naming another tree, that one shows: the two pictures
# differ, so a DIR that lost to chemin.txt would be seen.
name_in_chemin "other"
before=$(atime)
shot other "$work"
compare_pictures "$tmp/chemin.png" "$tmp/other.png" >/dev/null && fail "two trees gave the same picture"
after=$(atime)
atime_kept=0
if [ "$after" = "$before" ]; then
  echo "note: reading chemin.txt does not update its access time here; that check is left out"
else
  atime_kept=1
fi

# A DIR given wins over chemin.txt, which is left unread.
for case in "dashdash|--|-x" "absolute|$work/-x" "onethread|--threads|1|$work/-x" "late-option|$work/-x|-t|2"; do
  IFS='|' read -r -a words <<<"$case"
  name=${words[0]}
  name_in_chemin "other"
  before=$(atime)
  shot "$name" "$work" "${words[@]:1}" && same chemin "$name"
  [ "$atime_kept" -eq 1 ] && [ "$(atime)" != "$before" ] && fail "$name: chemin.txt was read"
done

# An empty DIR is the working directory, as an empty chemin.txt line is.
shot empty "$work/-x" "" && same chemin empty

[ "$failures" -eq 0 ] && echo "cli dir: all checks passed"
[ "$failures" -eq 0 ]
