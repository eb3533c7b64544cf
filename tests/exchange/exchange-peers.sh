#!/usr/bin/env bash
# arbo's export read by the peers, and the export and import errors, through
# the real program with no display: ncdu reads every entry of the file as it
# reads the folder itself (names, sizes, links, item count), gdu's totals are
# du's, a write error or a malformed file is one line and status 1.
# Usage: exchange-peers.sh ARBO
set -u
arbo=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools ncdu gdu du setpriv
begin_case peers
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$arbo" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}

# The tree: every byte 1-255 but '/' in two names, a name that is not UTF-8,
# JSON and shell metacharacters, nested and empty directories, a FIFO, links,
# three hard links of one file, a sparse file, a directory of zero-size files.
tree=$tmp/tree
mkdir -p "$tree/d/deeper/more" "$tree/d/empty" "$tree/zeros"
all=$(for c in $(seq 1 255); do [ "$c" -ne 47 ] && printf "\\$(printf %03o "$c")"; done; printf x)
all=${all%x}
LC_ALL=C
head -c 11 /dev/zero >"$tree/d/${all:0:120}"
head -c 12 /dev/zero >"$tree/d/${all:120}"
printf 'abc' >"$tree/$(printf '\xff\xfe not utf-8 \xc3')"
printf 'q' >"$tree/quote\" back\\slash \\u0041 \$(touch x)"
head -c 5000 /dev/urandom >"$tree/linked"
ln "$tree/linked" "$tree/d/link2"
ln "$tree/linked" "$tree/d/deeper/link3"
truncate -s 3G "$tree/sparse"
printf 's' >>"$tree/sparse"
mkfifo "$tree/fifo"
ln -s ../.. "$tree/d/deeper/up"
ln -s missing "$tree/dangling"
for i in 1 2 3; do : >"$tree/zeros/$i"; done
head -c 70000 /dev/zero >"$tree/d/deeper/more/big"

# 1. ncdu reads our file as it reads the folder: the same entries with the
# same fields, in the same order (its export of what it read against its
# export of the folder, the header line apart).
run -o "$tmp/ours.json" "$tree"
[ "$status" -eq 0 ] || check "-o: status $status: $(cat "$tmp/err")"
[ -s "$tmp/err" ] && check "-o wrote on stderr: $(cat "$tmp/err")"
[ -s "$tmp/out" ] && check "-o FILE wrote on stdout"
ncdu -f "$tmp/ours.json" -o - 2>"$tmp/ncdu.err" | tail -n +2 >"$tmp/ncdu-of-ours"
ncdu -o - "$tree" 2>>"$tmp/ncdu.err" | tail -n +2 >"$tmp/ncdu-of-tree"
[ -s "$tmp/ncdu-of-tree" ] || check "ncdu exported nothing: $(cat "$tmp/ncdu.err")"
cmp -s "$tmp/ncdu-of-ours" "$tmp/ncdu-of-tree" ||
  check "ncdu reads our file differently from the folder: $(diff "$tmp/ncdu-of-ours" "$tmp/ncdu-of-tree" | head -n 10)"
items=$(grep -c '"name"' "$tmp/ncdu-of-ours")
[ "$items" -eq "$(find "$tree" -printf x | wc -c)" ] || check "ncdu reads $items items, find counts $(find "$tree" -printf x | wc -c)"
# And ours is standard output the same, with -o -.
run -o - "$tree"
tail -n +2 "$tmp/out" | cmp -s - <(tail -n +2 "$tmp/ours.json") || check "-o - differs from -o FILE"

# 2. gdu's totals from our file are du's: disk usage (hard links once) and
# apparent size.
gdu_total() { gdu -f "$tmp/ours.json" -n -p -s --no-prefix "$@" | awk '{ print $1 }'; }
[ "$(gdu_total)" = "$(du -s -B1 "$tree" | cut -f1)" ] ||
  check "gdu disk usage $(gdu_total), du -B1 $(du -s -B1 "$tree" | cut -f1)"
[ "$(gdu_total -a)" = "$(du -s -b "$tree" | cut -f1)" ] ||
  check "gdu apparent size $(gdu_total -a), du -b $(du -s -b "$tree" | cut -f1)"

# 3. Write errors: one line, status 1, an older file kept, nothing left over.
run -o - "$tree" >/dev/full
env -u DISPLAY "$arbo" -o - "$tree" >/dev/full 2>"$tmp/err"
status=$?
[ "$status" -eq 1 ] || check "-o - on a full disk: status $status"
[ "$(cat "$tmp/err")" = "arbo: cannot write standard output: No space left on device" ] ||
  check "-o - on a full disk: stderr '$(cat "$tmp/err")'"
run -o /dev/full "$tree"
[ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: cannot write /dev/full: No space left on device" ] ||
  check "-o /dev/full: status $status, stderr '$(cat "$tmp/err")'"
[ -c /dev/full ] || check "/dev/full is no longer a device"
mkdir "$tmp/locked" && printf 'old' >"$tmp/locked/scan.json" && chmod 755 "$tmp" "$tmp/locked"
chmod o+rx "$tmp" "$tree"
setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY "$arbo" -o "$tmp/locked/scan.json" "$tree" \
  >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" -eq 1 ] || check "-o in a folder nobody may write: status $status"
[ "$(cat "$tmp/err")" = "arbo: cannot write $tmp/locked/scan.json: Permission denied" ] ||
  check "-o in a folder nobody may write: stderr '$(cat "$tmp/err")'"
[ "$(cat "$tmp/locked/scan.json")" = old ] || check "a failed export replaced the old file"
[ "$(ls -A "$tmp/locked")" = scan.json ] || check "a failed export left: $(ls -A "$tmp/locked")"
run -o "$tmp/never.json" "$tmp/missing"
[ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: cannot read directory \"$tmp/missing\": No such file or directory" ] ||
  check "-o of a missing folder: status $status, stderr '$(cat "$tmp/err")'"
[ -e "$tmp/never.json" ] && check "-o of a missing folder wrote a file"

# 4. Reading: a malformed file, a missing one, standard input: one line,
# status 1, before any display is looked for.
printf '[1,0,{},\n[{"name":"r"},\n{"name":"f","asize":-5}]]' >"$tmp/bad.json"
while IFS='|' read -r -a words; do
  expected=${words[-1]}
  unset 'words[-1]'
  run "${words[@]}" <"$tmp/bad.json"
  [ "$status" -eq 1 ] || check "arbo ${words[*]}: status $status"
  [ -s "$tmp/out" ] && check "arbo ${words[*]}: wrote on stdout"
  [ "$(cat "$tmp/err")" = "$expected" ] || check "arbo ${words[*]}: stderr '$(cat "$tmp/err")', expected '$expected'"
done <<CASES
-f|$tmp/bad.json|arbo: $tmp/bad.json: line 3: asize out of range
--input-file=-|arbo: standard input: line 3: asize out of range
-f|$tmp/none.json|arbo: $tmp/none.json: No such file or directory
-f|$tmp|arbo: $tmp: Is a directory
CASES
# A good file goes on to the display check.
run -f "$tmp/ours.json"
[ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: DISPLAY is not set" ] ||
  check "-f of a good file without a display: status $status, stderr '$(cat "$tmp/err")'"

[ "$failures" -eq 0 ] && echo "exchange peers: all checks passed"
[ "$failures" -eq 0 ]
