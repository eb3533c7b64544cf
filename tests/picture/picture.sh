#!/usr/bin/env bash
# Pictures written with -p through the real program, with no DISPLAY.
# Usage: picture.sh ARBO GENTREE CASE
#   window  (under tests/support/with-xvfb) the PNG against a screenshot of
#           the window on the same tree, 0 pixels apart: hostile names, a
#           chain of 3,000 levels, a generated tree, an ncdu file read with
#           -f, --disk-usage with --exclude; `-p -` gives the same bytes
#   errors  write errors (one line, status 1, an older file kept, nothing
#           left beside it), a root that can't be read, no EGL driver
#   svg     the SVG of hostile names is well-formed XML whose titles give
#           each entry's path and size; headless Chromium draws it, and the
#           SVG of a generated tree, within 3 % of the PNG's pixels
set -u
arbo=$(realpath "$1")
gentree=$(realpath "$2")
case=$3
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
export LC_ALL=C
begin_case "$case"
chmod 755 "$tmp"
mkdir -p "$tmp/work"

# picture ARGS...: arbo -p ARGS with no display; sets $status, stderr in $tmp/err.
picture() {
  (cd "$tmp/work" && exec env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$arbo" "$@") 2>"$tmp/err"
  status=$?
}

# A tree of hostile names: every byte 1-255 but '/' (in names of 15 bytes),
# bytes that are not UTF-8, XML's and the shell's special characters, a line
# feed, a name of 255 bytes, links, an empty directory.
hostile_tree() {
  local t=$1 b name i=0
  mkdir -p "$t/x/y" "$t/empty" "$t/<svg>&amp;"
  name=""
  for b in $(seq 1 255); do
    [ "$b" -eq 47 ] && continue
    name+=$(printf "\\x$(printf %02x "$b")")
    if [ ${#name} -ge 15 ]; then
      i=$((i + 1))
      head -c $((i * 1000)) /dev/zero >"$t/x/$name"
      name=""
    fi
  done
  head -c 7000 /dev/zero >"$t/x/y/$(printf 'bad\xff\xfe\xc3(utf8')"
  head -c 6000 /dev/zero >"$t/x/y/$(printf 'no\xef\xbf\xbexml\xef\xbf\xbf')"
  head -c 5000 /dev/zero >"$t/<svg>&amp;/$(printf 'a<b>&"c'\''d]]>\nline')"
  # shellcheck disable=SC2016 # a literal $(...)
  head -c 4000 /dev/zero >"$t/it's a \$(touch pwned) ; & | > pwned"
  head -c 3000 /dev/zero >"$t/$(printf 'e%.0s' $(seq 255))"
  head -c 9000 /dev/zero >"$t/x/y/big"
  ln -s x "$t/link"
  ln -s /nowhere "$t/dangling"
}

case $case in
window)
  require_tools --case "$case" xdotool import convert compare identify ncdu
  # Mesa's surfaceless platform would take a GPU where there is one; the
  # window on Xvfb draws in software.
  export LIBGL_ALWAYS_SOFTWARE=1
  hostile_tree "$tmp/hostile"
  "$gentree" chain "$tmp/chain" --entries 2999 >/dev/null || fail "could not make the chain"
  "$gentree" big "$tmp/gen" --entries 20000 >/dev/null || fail "could not make the generated tree"
  # Two levels: rectangles of shade 1 and 0.5 cover whole tiles of the
  # rasterizer, their colours half-way between two 8-bit steps.
  "$gentree" tiny "$tmp/shallow" --entries 30 >/dev/null || fail "could not make the shallow tree"
  # One whose picture (some 53,000 primitives) a few contexts draw together.
  "$gentree" big "$tmp/large" --entries 80000 >/dev/null || fail "could not make the large tree"
  (cd "$tmp/hostile" && ncdu -0 -o "$tmp/hostile.ncdu" .) >/dev/null 2>&1 || fail "ncdu could not export"
  # A large tree read from a file: its drawers all start before any scan.
  (cd "$tmp/large" && ncdu -0 -o "$tmp/large.ncdu" .) >/dev/null 2>&1 || fail "ncdu could not export the large tree"
  (cd "$tmp/work" && "$arbo" --index="$tmp/hostile.db" "$tmp/hostile") 2>"$tmp/err" || fail "--index: $(cat "$tmp/err")"
  # Each case: a name, then the arguments for both the viewer and -p.
  while IFS='|' read -r name args; do
    read -r -a words <<<"$args"
    words=("${words[@]//@/$tmp}")
    start_viewer "$tmp/work" "$tmp/viewer.log" "$arbo" "${words[@]}"
    wait_window 60 || fail "$name: no window"
    final_screenshot "$tmp/$name-window.png" 120 || fail "$name: no final picture"
    quit_viewer || fail "$name: the viewer did not end well"
    picture -p "$tmp/$name.png" "${words[@]}"
    [ "$status" -eq 0 ] || fail "$name: -p status $status: $(head -n 3 "$tmp/err")"
    [ "$(picture_size "$tmp/$name.png")" = 768x768 ] || fail "$name: size $(picture_size "$tmp/$name.png")"
    n=$(compare_pictures "$tmp/$name-window.png" "$tmp/$name.png") || fail "$name: $n pixels differ from the window's"
  done <<'CASES'
hostile|@/hostile
chain|@/chain
generated|@/gen
shallow|@/shallow
shared|@/large
ncdu|-f @/hostile.ncdu
shared-ncdu|-f @/large.ncdu
rules|--disk-usage --exclude=y --exclude=*.o @/hostile
labels|--labels @/hostile
index|--db=@/hostile.db
labels-generated|--labels @/gen
CASES
  # The same bytes on standard output, whatever the case of the extension.
  (cd "$tmp/work" && env -u DISPLAY "$arbo" -p - "$tmp/gen" >"$tmp/stdout.png") 2>"$tmp/err" ||
    fail "-p -: $(cat "$tmp/err")"
  cmp -s "$tmp/stdout.png" "$tmp/generated.png" || fail "-p - wrote other bytes than -p FILE"
  picture -p "$tmp/upper.PNG" "$tmp/gen"
  cmp -s "$tmp/upper.PNG" "$tmp/generated.png" || fail "-p upper.PNG: status $status, other bytes"
  ;;
errors)
  require_tools --case "$case" setpriv
  mkdir -p "$tmp/tree/d" "$tmp/folder.svg" && head -c 5000 /dev/zero >"$tmp/tree/d/f"
  ln -s /dev/full "$tmp/full.png"
  # Each case: the target (@ for $tmp), then the line expected on stderr.
  while IFS='|' read -r target expected; do
    target=${target//@/$tmp}
    picture -p "$target" "$tmp/tree"
    [ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "${expected//@/$tmp}" ] ||
      fail "-p $target: status $status, stderr '$(cat "$tmp/err")'"
  done <<'CASES'
@/full.png|arbo: cannot write @/full.png: No space left on device
@/missing/p.png|arbo: cannot write @/missing/p.png: No such file or directory
@/folder.svg|arbo: cannot write @/folder.svg: Is a directory
CASES
  (cd "$tmp/work" && env -u DISPLAY "$arbo" -p - "$tmp/tree" >/dev/full) 2>"$tmp/err"
  status=$?
  [ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: cannot write standard output: No space left on device" ] ||
    fail "-p - on a full disk: status $status, stderr '$(cat "$tmp/err")'"
  # A folder the user may not write to: the old file stays, nothing is left.
  mkdir "$tmp/locked" && printf old >"$tmp/locked/p.png" && printf old >"$tmp/locked/p.svg"
  for target in p.png p.svg; do
    (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY "$arbo" -p "$tmp/locked/$target" \
      "$tmp/tree") 2>"$tmp/err"
    status=$?
    [ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: cannot write $tmp/locked/$target: Permission denied" ] ||
      fail "-p in a locked folder: status $status, stderr '$(cat "$tmp/err")'"
    [ "$(cat "$tmp/locked/$target")" = old ] || fail "-p $target in a locked folder replaced the old file"
  done
  # A root that can't be read: its line, status 1, the old picture kept and
  # no temporary file beside it.
  mkdir "$tmp/out" && printf old >"$tmp/out/p.png"
  for target in p.png p.svg; do
    cp "$tmp/out/p.png" "$tmp/out/$target"
    picture -p "$tmp/out/$target" "$tmp/nothing"
    [ "$status" -eq 1 ] &&
      [ "$(cat "$tmp/err")" = "arbo: cannot read directory \"$tmp/nothing\": No such file or directory" ] ||
      fail "-p $target of a missing root: status $status, stderr '$(cat "$tmp/err")'"
    [ "$(cat "$tmp/out/$target")" = old ] || fail "-p $target of a missing root replaced the old file"
  done
  [ "$(find "$tmp/out" -mindepth 1 | wc -l)" -eq 2 ] || fail "files left over: $(ls -a "$tmp/out")"
  # No EGL driver (the vendor library asked for is missing): one line for
  # the PNG, before anything is written; the SVG needs none.
  (cd "$tmp/work" && env -u DISPLAY __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$arbo" -p "$tmp/out/p.png" \
    "$tmp/tree") 2>"$tmp/err"
  status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q '^arbo: no offscreen OpenGL: ' "$tmp/err" ||
    fail "no EGL driver: status $status, stderr '$(cat "$tmp/err")'"
  [ "$(cat "$tmp/out/p.png")" = old ] || fail "no EGL driver: the old file was replaced"
  (cd "$tmp/work" && env -u DISPLAY __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$arbo" -p "$tmp/out/p.svg" \
    "$tmp/tree") 2>"$tmp/err" || fail "no EGL driver: the SVG failed: $(cat "$tmp/err")"
  [ "$(find "$tmp/out" -mindepth 1 | wc -l)" -eq 2 ] || fail "files left over: $(ls -a "$tmp/out")"
  ;;
svg)
  require_tools --case "$case" python3 convert
  hostile_tree "$tmp/hostile"
  picture -p "$tmp/hostile.svg" "$tmp/hostile"
  [ "$status" -eq 0 ] || fail "-p hostile.svg: status $status: $(cat "$tmp/err")"
  # Well-formed, and every title is a path of the tree and its size.
  python3 - "$tmp/hostile.svg" "$tmp/hostile" <<'PY' || fail "the SVG of hostile names"
import os, sys, xml.etree.ElementTree as ET
svg, root = sys.argv[1], sys.argv[2]
ns = "{http://www.w3.org/2000/svg}"
doc = ET.parse(svg).getroot()
assert doc.get("shape-rendering") == "crispEdges", "no crispEdges"
def shown(raw):
    # Names as the picture shows them: UTF-8, with what is not, control
    # characters and what XML forbids (U+FFFE, U+FFFF) as U+FFFD.
    text = raw.decode("utf-8", "replace")
    return "".join("\ufffd" if ord(c) < 0x20 or ord(c) in (0x7f, 0xfffe, 0xffff) else c for c in text)
expected = {}
for top, dirs, files in os.walk(root.encode()):
    for name in dirs + files:
        path = os.path.join(top, name)
        size = os.lstat(path).st_size
        # Names of bytes that are not UTF-8 may show alike.
        expected.setdefault(shown(path), set()).add(size)
titles = [g.find(ns + "title").text for g in doc.iter(ns + "g")]
assert titles, "no entries"
seen = set()
for t in titles:
    path, size = t.split("\n")
    assert path in expected, "a title names no entry: %r" % path
    bytes_ = int(size.split("(")[1].split(" ")[0].replace(",", ""))
    if not os.path.isdir(os.path.join(root, path)):
        assert bytes_ in expected[path], "%r: %d bytes, expected %s" % (path, bytes_, expected[path])
    seen.add(path)
for name in ["bad\ufffd\ufffd\ufffd(utf8", "no\ufffdxml\ufffd", "a<b>&\"c'd]]>\ufffdline", "it's a $(touch pwned) ; & | > pwned"]:
    assert any(p.endswith("/" + name) for p in seen), "no title for %r" % name
PY
  require_tools --case "$case" chromium
  "$gentree" big "$tmp/gen" --entries 20000 >/dev/null || fail "could not make the generated tree"
  picture -p "$tmp/gen.svg" "$tmp/gen" || fail "-p gen.svg: $(cat "$tmp/err")"
  # With the names: text over the same records, where the PNG draws it.
  picture -p "$tmp/labels.svg" --labels "$tmp/gen" || fail "-p labels.svg --labels: $(cat "$tmp/err")"
  [ "$(grep -c '<text ' "$tmp/labels.svg")" -ge 1 ] || fail "--labels wrote no text in the SVG"
  grep -q '<text ' "$tmp/gen.svg" && fail "text in the SVG without --labels"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  for name in hostile gen labels; do
    args=("$tmp/hostile")
    [ "$name" = gen ] && args=("$tmp/gen")
    [ "$name" = labels ] && args=(--labels "$tmp/gen")
    picture -p "$tmp/$name.png" "${args[@]}" || fail "-p $name.png: status $status: $(cat "$tmp/err")"
    rm -rf "$tmp/profile"
    timeout 120 chromium "${sandbox[@]}" --headless --disable-gpu --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$tmp/profile" --hide-scrollbars \
      --force-device-scale-factor=1 --window-size=768,768 --screenshot="$tmp/$name-chromium.png" \
      "file://$tmp/$name.svg" >"$tmp/chromium.log" 2>&1 || fail "$name: chromium failed: $(tail -n 3 "$tmp/chromium.log")"
    # The share of pixels of which a channel differs by more than 25 %.
    share=$(convert "$tmp/$name.png" "$tmp/$name-chromium.png" -compose difference -composite -separate \
      -threshold 25% -evaluate-sequence max -format '%[fx:mean]' info:) || fail "$name: no comparison"
    awk -v s="$share" 'BEGIN { exit !(s <= 0.03) }' || fail "$name: $share of the pixels differ in Chromium"
    echo "$name: $share of the pixels differ in Chromium"
  done
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "picture $case: all checks passed"
