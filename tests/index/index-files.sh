#!/usr/bin/env bash
# The index through the real program with no display: an index written from
# a scan and from a file gives back, with --db -o, the export arbo -o writes
# of the same tree (the root or a directory inside it); damaged, foreign and
# newer databases and paths not in the index are one line and status 1; an
# index that fails or is ended by a signal leaves the old one as it was.
# Usage: index-files.sh ARBO
set -u
arbo=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
require_tools sqlite3 setpriv prlimit
begin_case files
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$arbo" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}
# The export without its timestamp, the one field that differs between runs.
plain() { sed 's/"timestamp":[0-9]*/"timestamp":T/' "$1"; }
# run ... then expects status 1 and exactly the line $1 on stderr.
expect_error() {
  local line=$1
  shift
  run "$@"
  [ "$status" -eq 1 ] || check "$*: status $status, expected 1"
  [ "$(cat "$tmp/err")" = "$line" ] || check "$*: stderr '$(cat "$tmp/err")', expected '$line'"
  [ -s "$tmp/out" ] && check "$*: wrote on stdout"
}

# Hostile names, an empty directory, a FIFO, links, hard links across
# directories, a name of 255 bytes, names left out by a pattern.
tree=$tmp/tree
mkdir -p "$tree/d/deeper" "$tree/d/empty" "$tree/other"
LC_ALL=C
printf 'abc' >"$tree/$(printf '\xff\xfe not utf-8 \xc3')"
# shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
printf 'q' >"$tree/d/quote\" back\\slash \$(touch x) $(printf 'new\nline')"
head -c 255 /dev/zero | tr '\0' n >"$tmp/long" && head -c 77 /dev/zero >"$tree/d/$(cat "$tmp/long")"
head -c 5000 /dev/urandom >"$tree/other/linked"
ln "$tree/other/linked" "$tree/d/link2"
ln "$tree/other/linked" "$tree/d/deeper/link3"
head -c 3000 /dev/zero >"$tree/d/deeper/skip.tmp"
mkfifo "$tree/fifo"
ln -s d "$tree/link"

# Round trips: the export from the index is the export of the scan, for
# the root and for a directory below it, whatever the options.
cases=(
  "plain|"
  "du|--disk-usage"
  "exclude|--exclude=*.tmp --exclude=other"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  read -r -a opts <<<"${c#*|}"
  run "${opts[@]}" --index="$tmp/$name.db" "$tree"
  [ "$status" -eq 0 ] && [ ! -s "$tmp/err" ] || check "$name: --index: status $status, $(cat "$tmp/err")"
  for sub in "" /d /d/deeper; do
    run "${opts[@]}" -o "$tmp/scan.json" "$tree$sub"
    shown=()
    [ -n "$sub" ] && shown=("$tree$sub")
    run --db="$tmp/$name.db" -o "$tmp/db.json" "${shown[@]}"
    [ "$status" -eq 0 ] || check "$name: --db -o $sub: status $status, $(cat "$tmp/err")"
    cmp -s <(plain "$tmp/scan.json") <(plain "$tmp/db.json") ||
      check "$name: --db -o '$sub' differs from -o: $(diff <(plain "$tmp/scan.json") <(plain "$tmp/db.json") | head -n 6)"
  done
done
# The same index from the export file (-f), and the options recorded.
run -o "$tmp/scan.json" "$tree"
run --index="$tmp/file.db" -f "$tmp/scan.json"
[ "$status" -eq 0 ] || check "--index -f: status $status, $(cat "$tmp/err")"
run --db="$tmp/file.db" -o "$tmp/db.json"
cmp -s <(plain "$tmp/scan.json") <(plain "$tmp/db.json") || check "--index -f: --db -o differs from the file"
[ "$(sqlite3 "$tmp/du.db" 'SELECT disk_usage, source FROM arbo_scan')" = "1|scan" ] || check "du: options not recorded"
[ "$(sqlite3 "$tmp/exclude.db" 'SELECT group_concat(pattern, " ") FROM arbo_exclude ORDER BY position')" = "*.tmp other" ] ||
  check "exclude: patterns not recorded"
# The totals stored are what the viewer weighs: the root's bytes are du's
# apparent total of the entries, its entry count find's.
[ "$(sqlite3 "$tmp/plain.db" 'SELECT total_entries FROM arbo_entry WHERE parent IS NULL')" = "$(find "$tree" -mindepth 1 -printf . | wc -c)" ] ||
  check "the root's total_entries is not the number of entries"
long=$(sqlite3 "$tmp/plain.db" "SELECT length(name) FROM arbo_entry WHERE name = CAST('$(cat "$tmp/long")' AS BLOB)")
[ "$long" = 255 ] || check "the 255-byte name is stored as $long bytes"

# A tree of 20,000 files in 5 x 4 directories: its rows go in batch after
# batch, the directories above a batch ending after their rows are in.
wide=$tmp/wide
for a in 1 2 3 4 5; do
  for b in 1 2 3 4; do
    mkdir -p "$wide/a$a/b$b/c"
    (cd "$wide/a$a/b$b" && seq -f "file-%g" 1000 | xargs truncate -s $((a * 1000 + b)) && touch c/x)
  done
done
run --index="$tmp/wide.db" "$wide"
[ "$status" -eq 0 ] || check "wide: --index: status $status, $(cat "$tmp/err")"
[ "$(sqlite3 "$tmp/wide.db" 'SELECT count(*) FROM arbo_entry')" = "$(find "$wide" -printf . | wc -c)" ] ||
  check "wide: not one row per entry"
# Every directory's totals are those of its entries (its own size when it
# holds none), every file's its size.
bad=$(sqlite3 "$tmp/wide.db" "SELECT count(*) FROM arbo_entry d WHERE d.total_bytes != CASE
  WHEN d.type != 'dir' OR NOT EXISTS (SELECT 1 FROM arbo_entry c WHERE c.parent = d.id) THEN d.asize
  ELSE (SELECT sum(c.total_bytes) FROM arbo_entry c WHERE c.parent = d.id) END
  OR d.total_entries != (SELECT count(*) + coalesce(sum(c.total_entries), 0) FROM arbo_entry c WHERE c.parent = d.id)")
[ "$bad" = 0 ] || check "wide: $bad rows whose totals are not their entries'"
run -o "$tmp/scan.json" "$wide"
run --db="$tmp/wide.db" -o "$tmp/db.json"
cmp -s <(plain "$tmp/scan.json") <(plain "$tmp/db.json") || check "wide: --db -o differs from -o"
# The index of a scan holds the rows of the index of its export file, but
# for the links, which only the scan tells from other special files.
rows() {
  sqlite3 "$1" "SELECT id, parent, level, hex(name), CASE type WHEN 'link' THEN 'other' ELSE type END, state, asize,
    dsize, dev, ino, nlink, hard_link, total_bytes, total_entries FROM arbo_entry ORDER BY id"
}
for t in "$tree" "$wide"; do
  run -o "$tmp/scan.json" "$t"
  run --index="$tmp/from-file.db" -f "$tmp/scan.json"
  run --index="$tmp/from-scan.db" "$t"
  [ "$(rows "$tmp/from-scan.db" | md5sum)" = "$(rows "$tmp/from-file.db" | md5sum)" ] ||
    check "$t: the scan's rows are not its file's: $(diff <(rows "$tmp/from-scan.db") <(rows "$tmp/from-file.db") | head -n 4)"
done

# Paths: as indexed, absolute from a relative index, not in the index.
(cd "$tmp" && env -u DISPLAY "$arbo" --index=rel.db tree 2>"$tmp/err") || check "relative --index: $(cat "$tmp/err")"
run --db="$tmp/rel.db" -o "$tmp/db.json" "$tree/d"
run -o "$tmp/scan.json" "$tree/d"
cmp -s <(plain "$tmp/scan.json") <(plain "$tmp/db.json") || check "an absolute PATH in a relative index"
expect_error "arbo: $tree/nothing: not in the index $tmp/plain.db" --db="$tmp/plain.db" "$tree/nothing"
expect_error "arbo: /elsewhere: not in the index $tmp/plain.db" --db="$tmp/plain.db" /elsewhere
expect_error "arbo: $tree/d/link2: not a directory in the index $tmp/plain.db" --db="$tmp/plain.db" "$tree/d/link2"

# Databases that can't be shown: before any display is needed, one line.
db=$tmp/plain.db
printf 'not a database at all\n' >"$tmp/foreign"
sqlite3 "$tmp/theirs.db" 'CREATE TABLE files (name TEXT); INSERT INTO files VALUES (1)'
cp "$db" "$tmp/newer.db" && sqlite3 "$tmp/newer.db" 'UPDATE arbo_schema SET version = 2'
cp "$db" "$tmp/noversion.db" && sqlite3 "$tmp/noversion.db" 'DELETE FROM arbo_schema'
head -c 4096 "$db" >"$tmp/truncated.db"
cp "$db" "$tmp/corrupt.db" && size=$(stat -c %s "$db") &&
  head -c $((size - 4096)) /dev/zero | tr '\0' '\377' | dd of="$tmp/corrupt.db" bs=4096 seek=1 conv=notrunc status=none
: >"$tmp/empty.db"
bad=(
  "foreign|arbo: $tmp/foreign: file is not a database"
  "theirs.db|arbo: $tmp/theirs.db: not an arbo index"
  "newer.db|arbo: $tmp/newer.db: made by a newer arbo (schema version 2; this one reads 1)"
  "noversion.db|arbo: $tmp/noversion.db: not an arbo index (no schema version)"
  "truncated.db|arbo: $tmp/truncated.db: database disk image is malformed"
  "corrupt.db|arbo: $tmp/corrupt.db: database disk image is malformed"
  "empty.db|arbo: $tmp/empty.db: not an arbo index"
  "missing.db|arbo: $tmp/missing.db: No such file or directory"
)
for b in "${bad[@]}"; do
  file=$tmp/${b%%|*}
  expect_error "${b#*|}" --db="$file"
  expect_error "${b#*|}" --db="$file" -o "$tmp/never.json"
  DISPLAY=:0 timeout 60 "$arbo" --db="$file" >/dev/null 2>&1
  [ $? -eq 1 ] || check "${b%%|*} with a display: status not 1"
done
[ -e "$tmp/never.json" ] && check "-o from a bad DB wrote a file"
[ -e "$tmp/missing.db" ] && check "--db created the missing DB"

# A failed index leaves the old DB as it was, and nothing beside it.
mkdir "$tmp/keep" && cp "$db" "$tmp/keep/db" && sum=$(md5sum <"$tmp/keep/db")
printf '[1,2,{},[{"name":"x"},{"name":' >"$tmp/bad.json"
run --index="$tmp/keep/db" -f "$tmp/bad.json"
[ "$status" -eq 1 ] || check "--index of a malformed file: status $status"
run --index="$tmp/keep/db" "$tmp/missing"
[ "$status" -eq 1 ] || check "--index of a missing directory: status $status"
chmod 755 "$tmp" "$tmp/keep" && chmod 644 "$tmp/keep/db" && chmod o+rx "$tree"
setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY "$arbo" --index="$tmp/keep/db" "$tree" \
  >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" -eq 1 ] || check "--index in a folder nobody may write: status $status"
grep -q "^arbo: $tmp/keep/db: cannot create $tmp/keep/db.tmp-.*: Permission denied\$" "$tmp/err" ||
  check "--index in a folder nobody may write: '$(cat "$tmp/err")'"
# A write that fails on the way (the file size limit here, as a full disk
# would): one line, status 1, the old DB as it was.
(
  trap '' XFSZ
  exec prlimit --fsize=200000 env -u DISPLAY "$arbo" --index="$tmp/keep/db" "$wide"
) >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" -eq 1 ] || check "--index beyond the file size limit: status $status"
[ "$(cat "$tmp/err")" = "arbo: $tmp/keep/db: disk I/O error" ] ||
  check "--index beyond the file size limit: '$(cat "$tmp/err")'"
# Ended by TERM while the index is written (its temporary file exists):
# status 143, the old DB as it was, no temporary file left.
awk 'BEGIN { printf "[1,2,{},[{\"name\":\"big\"}"; for (i = 0; i < 400000; i++) printf ",\n{\"name\":\"f%d\",\"asize\":%d}", i, i; print "]]" }' >"$tmp/big.json"
env -u DISPLAY "$arbo" --index="$tmp/keep/db" -f "$tmp/big.json" 2>"$tmp/err" &
pid=$!
for _ in $(seq 2000); do
  compgen -G "$tmp/keep/db.tmp-*" >/dev/null && break
  sleep 0.005
done
compgen -G "$tmp/keep/db.tmp-*" >/dev/null || check "no temporary DB seen while indexing"
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 143 ] || check "--index ended by TERM: status $status"
[ "$(md5sum <"$tmp/keep/db")" = "$sum" ] || check "a failed or ended index changed the old DB"
[ "$(ls -A "$tmp/keep")" = db ] || check "a failed or ended index left: $(ls -A "$tmp/keep")"
# And the same index, left to end, replaces it.
run --index="$tmp/keep/db" -f "$tmp/big.json"
[ "$(sqlite3 "$tmp/keep/db" 'SELECT entries FROM arbo_scan')" = 400000 ] || check "the big index: $(cat "$tmp/err")"

[ "$failures" -eq 0 ] || exit 1
echo "index files: round trips of the scan and the file, totals over batches, bad databases and paths, failed and ended indexes"
