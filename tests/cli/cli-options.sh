#!/usr/bin/env bash
# The command line of the real program, no display needed: --help and
# --version, every way to get the command line wrong, and the usage text,
# manual page and README naming the same options.
# Usage: cli-options.sh ARBO VERSION SOURCE_DIR
set -u
arbo=$(realpath "$1")
version=$2
src=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No display at all: what needs a window would end with status 1 and
# "DISPLAY is not set", so status 0 or 2 shows that no window was tried.
# A chemin.txt naming a missing directory: reading it would change nothing.
cd "$tmp" || exit 1
printf '%s\n' "$tmp/missing" >chemin.txt
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$arbo" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}

# 1. Help and version: status 0, stdout only.
for help in -h --help --he -hV; do
  run "$help"
  [ "$status" -eq 0 ] || fail "$help: status $status"
  [ -s "$tmp/err" ] && fail "$help: wrote on stderr: $(head -n 3 "$tmp/err")"
  head -n 1 "$tmp/out" | grep -qx 'Usage: arbo \[OPTION\]\.\.\. \[DIR\]' || fail "$help: first line: $(head -n 1 "$tmp/out")"
  for option in -t --threads --info -o --output-file -p --picture -f --input-file --disk-usage -x --one-file-system --exclude \
    -h --help -V --version -- DIR chemin.txt; do
    grep -q -e "$option" "$tmp/out" || fail "$help: the usage does not name $option"
  done
done
cp "$tmp/out" "$tmp/usage"
for v in -V --version --vers -Vh; do
  run "$v"
  [ "$status" -eq 0 ] || fail "$v: status $status"
  [ -s "$tmp/err" ] && fail "$v: wrote on stderr"
  [ "$(head -n 1 "$tmp/out")" = "arbo $version" ] || fail "$v: first line '$(head -n 1 "$tmp/out")', expected 'arbo $version'"
done
# A full disk makes --help fail instead of pretending.
if [ -w /dev/full ]; then
  env -u DISPLAY "$arbo" --help >/dev/full 2>"$tmp/err"
  status=$?
  [ "$status" -eq 1 ] || fail "--help on a full disk: status $status"
  grep -q '^arbo: write error' "$tmp/err" || fail "--help on a full disk: stderr '$(cat "$tmp/err")'"
fi

# 2. Errors: status 2, nothing on stdout, one line "arbo: WHAT (see arbo --help)".
# Each case: the arguments, separated by '|', then the expected line.
while IFS='|' read -r -a words; do
  expected=${words[-1]}
  unset 'words[-1]'
  run "${words[@]}"
  what="arbo ${words[*]}"
  [ "$status" -eq 2 ] || fail "$what: status $status"
  [ -s "$tmp/out" ] && fail "$what: wrote on stdout"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$what: $(wc -l <"$tmp/err") lines on stderr: $(cat "$tmp/err")"
  [ "$(cat "$tmp/err")" = "$expected" ] || fail "$what: stderr '$(cat "$tmp/err")', expected '$expected'"
done <<'CASES'
--foo|arbo: unrecognized option '--foo' (see arbo --help)
--foo=bar|dir|arbo: unrecognized option '--foo=bar' (see arbo --help)
-q|arbo: invalid option -- 'q' (see arbo --help)
-tx|arbo: invalid number of threads 'x' (see arbo --help)
dir|-t|arbo: option requires an argument -- 't' (see arbo --help)
--threads|arbo: option '--threads' requires an argument (see arbo --help)
--threads=0|arbo: invalid number of threads '0' (see arbo --help)
--threads|1025|arbo: invalid number of threads '1025' (see arbo --help)
--threads=-1|arbo: invalid number of threads '-1' (see arbo --help)
--threads| 2|arbo: invalid number of threads ' 2' (see arbo --help)
--threads=99999999999999999999999|arbo: invalid number of threads '99999999999999999999999' (see arbo --help)
--help=yes|arbo: option '--help' doesn't allow an argument (see arbo --help)
--version=1|arbo: option '--version' doesn't allow an argument (see arbo --help)
--info=yes|arbo: option '--info' doesn't allow an argument (see arbo --help)
--inf=|arbo: option '--info' doesn't allow an argument (see arbo --help)
a|b|arbo: extra operand 'b' (see arbo --help)
a|--|b|arbo: extra operand 'b' (see arbo --help)
--|-x|-y|arbo: extra operand '-y' (see arbo --help)
|x|arbo: extra operand 'x' (see arbo --help)
-q|--help|arbo: invalid option -- 'q' (see arbo --help)
dir|-o|arbo: option requires an argument -- 'o' (see arbo --help)
--input-file|arbo: option '--input-file' requires an argument (see arbo --help)
--exclude|arbo: option '--exclude' requires an argument (see arbo --help)
--disk-usage=1|arbo: option '--disk-usage' doesn't allow an argument (see arbo --help)
--one-file-system=no|arbo: option '--one-file-system' doesn't allow an argument (see arbo --help)
-o||dir|arbo: empty file name for -o (see arbo --help)
-f||arbo: empty file name for -f (see arbo --help)
-f|saved.json|dir|arbo: a DIR can't be given with -f (see arbo --help)
-o|out.json|-f|saved.json|arbo: -o and -f can't be used together (see arbo --help)
-p||dir|arbo: empty file name for -p (see arbo --help)
--pict|arbo: option '--picture' requires an argument (see arbo --help)
-p|usage.jpg|dir|arbo: the picture 'usage.jpg' must end in .png or .svg, or be '-' (see arbo --help)
-p|dir/|arbo: the picture 'dir/' must end in .png or .svg, or be '-' (see arbo --help)
-o|out.json|-p|out.png|arbo: -o and -p can't be used together (see arbo --help)
--info|-p|out.svg|arbo: --info and -p can't be used together (see arbo --help)
--index|arbo: option '--index' requires an argument (see arbo --help)
--index=|dir|arbo: empty file name for --index (see arbo --help)
--db=|arbo: empty file name for --db (see arbo --help)
--index=a.db|--db=b.db|arbo: --index and --db can't be used together (see arbo --help)
--index=a.db|-o|out.json|dir|arbo: --index and -o can't be used together (see arbo --help)
--db=a.db|-f|saved.json|arbo: --db and -f can't be used together (see arbo --help)
--db=a.db|--exclude=x|arbo: -x and --exclude can't be used with --db (the index was scanned with its own) (see arbo --help)
CASES
# A line feed in an argument stays on the one line.
run $'--bad\noption'
[ "$status" -eq 2 ] || fail "an option holding a line feed: status $status"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "an option holding a line feed: $(wc -l <"$tmp/err") lines"
grep -qF "'--bad\\noption'" "$tmp/err" || fail "an option holding a line feed: $(cat "$tmp/err")"

# 3. What the command line accepts goes on to the display check (here: none),
# the one line and status 1 of a missing display.
for args in "dir" "-t 3 dir" "--threads=1" "dir --threads 2" "-- -x" "--" "--info dir" "--inf" "-x dir" \
  "--disk-usage dir" "--exclude=*.o --exclude .git dir" "--one-file-system"; do
  # shellcheck disable=SC2086 # the words are meant to be split
  run $args
  [ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "arbo: DISPLAY is not set" ] ||
    fail "arbo $args: status $status, stderr '$(cat "$tmp/err")' (expected the display check)"
done

# 4. The usage, the manual page and the README's command line name the same
# options.
man=$src/dist/arbo.1
readme=$src/README.md
for long in $(grep -o -e '--[a-z][a-z-]*' "$tmp/usage" | sort -u); do
  grep -q -e "^\.It \(Fl .*\)\?Cm ${long}\b" "$man" || fail "the manual page has no item for $long"
  grep -q -e "$long" "$readme" || fail "README does not name $long"
done
for short in $(grep -o -e '^  -[a-zA-Z]' "$tmp/usage" | tr -d ' ' | sort -u); do
  grep -q -e "^\.It Fl ${short#-}\b" "$man" || fail "the manual page has no item for $short"
  grep -q -e "\`$short" "$readme" || fail "README does not name $short"
done
grep -q 'arbo \[OPTION\]\.\.\. \[DIR\]' "$readme" || fail "README does not show the usage line"
# Every key and mouse button of the window, in the three. The manual page
# writes '?' as \&?.
while IFS='|' read -r key man_key; do
  grep -q -F -e "  $key " "$tmp/usage" || grep -q -F -e " or $key " "$tmp/usage" || fail "the usage does not list the key '$key'"
  grep -q -F -e "$man_key" "$man" || fail "the manual page does not list the key '$key'"
  grep -q -F -e "| $key" "$readme" || grep -q -F -e "| \`$key\`" "$readme" || grep -q -F -e "or $key |" "$readme" ||
    fail "README does not list the key '$key'"
done <<'KEYS'
left click|.It left click
right click|.It right click
Backspace|.It Backspace
Home|.It Home
i|.It Ic i
?|.It Ic \&?
F1|No F1
F5|.It F5
Escape|.It Escape
KEYS

[ "$failures" -eq 0 ] && echo "cli options: all checks passed"
[ "$failures" -eq 0 ]
