#!/usr/bin/env bash
# What the real viewer says on standard error about its scan, and that it
# still shows its window and ends on Escape. Run under tests/support/with-xvfb.
# Usage: viewer-messages.sh ARBO GENTREE CASE   (GENTREE: the tree generator, for the progress case)
#   CASE: root-absent | root-file | root-noperm   one warning line naming the root
#         summary      the line about directories that could not be read
#         progress     the progress line on a terminal, erased before the
#                      summary; nothing of it when standard error is a file
set -u
arbo=$(realpath "$1")
gentree=$2
case=$3
# shellcheck source=SCRIPTDIR/../support/viewer.sh
. "$(dirname "$0")/../support/viewer.sh"
skip() {
  echo "SKIP ($case): $*"
  exit 77
}
tools=(xdotool)
[ "$(id -u)" -eq 0 ] && tools+=(setpriv)
[ "$case" = progress ] && tools+=(script)
missing=$(missing_tools "${tools[@]}") || skip "$missing not installed"

tmp=$(mktemp -d)
cleanup() {
  kill_viewer
  chmod -R u+rwx "$tmp" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case): $*" >&2
  [ -s "$tmp/viewer.log" ] && { echo "--- viewer output:" >&2; cat -v "$tmp/viewer.log" | tail -n 20 >&2; }
  exit 1
}
# Everything here is reached by an unprivileged viewer too.
chmod 755 "$tmp"
mkdir -p "$tmp/work"

# Runs COMMAND... as the unprivileged user nobody when root (permissions don't
# bind root), as is otherwise.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# Shows $1 (written to chemin.txt), waits for the window, ends it with Escape
# and checks the exit status. The viewer's output is in $tmp/viewer.log.
show() {
  printf '%s\n' "$1" >"$tmp/work/chemin.txt"
  start_viewer "$tmp/work" "$tmp/viewer.log" "${as_user[@]}" "$arbo"
  wait_window 60 || fail "no window for $1"
  # The window comes before the scan ends; the messages are written by the
  # time the picture is final.
  if command -v import >/dev/null && command -v compare >/dev/null; then
    final_screenshot "${2:-$tmp/unused.png}" || fail "no picture"
  fi
  quit_viewer 10 || fail "Escape did not end the viewer well"
}

# The log holds exactly the line $1.
expect_log() {
  printf '%s\n' "$1" >"$tmp/expected.log"
  cmp -s "$tmp/expected.log" "$tmp/viewer.log" && return 0
  diff <(cat -v "$tmp/expected.log") <(cat -v "$tmp/viewer.log") >&2
  fail "expected exactly one line: $(cat -v "$tmp/expected.log")"
}

# A root that can't be listed: the one warning, and the picture of a root
# without entries (an empty directory's).
root_case() {
  local root=$1 line=$2
  mkdir -p "$tmp/empty"
  show "$tmp/empty" "$tmp/empty.png"
  [ -s "$tmp/viewer.log" ] && fail "the empty directory was not shown silently"
  show "$root" "$tmp/root.png"
  expect_log "$line"
  if [ -e "$tmp/empty.png" ]; then
    compare_pictures "$tmp/empty.png" "$tmp/root.png" >/dev/null || fail "not the picture of an empty root"
  fi
}

# Prints the entries of directory $1 in the order the scan lists them.
listing_order() { ls -U -A "$1"; }

case $case in
root-absent)
  # The name carries a terminal escape: it is printed escaped.
  root=$tmp/absent-$'\e'[31m-red
  root_case "$root" "arbo: cannot read directory \"$tmp/absent-\\x1b[31m-red\": No such file or directory"
  ;;
root-file)
  : >"$tmp/file"
  root_case "$tmp/file" "arbo: cannot read directory \"$tmp/file\": Not a directory"
  ;;
root-noperm)
  mkdir -p "$tmp/closed/inside"
  chmod 000 "$tmp/closed"
  root_case "$tmp/closed" "arbo: cannot read directory \"$tmp/closed\": Permission denied"
  ;;
summary)
  tree=$tmp/tree
  for t in t0 t1 t2; do mkdir -p "$tree/$t/s/s" && : >"$tree/$t/s/s/f"; done
  mapfile -t order < <(listing_order "$tree")
  # One directory only: the singular form.
  chmod 000 "$tree/${order[1]}/s/s"
  show "$tree"
  expect_log "arbo: 1 directory could not be read: $tree/${order[1]}/s/s"
  # Three at different depths: the first in the tree's order, the deepest.
  chmod 444 "$tree/${order[0]}/s"
  chmod 000 "$tree/${order[2]}"
  show "$tree"
  expect_log "arbo: 3 directories could not be read, first: $tree/${order[0]}/s"
  ;;
progress)
  # The window comes at once; the summary, once the scan has ended. Waits up
  # to 120 s for it in the viewer's log.
  wait_summary() {
    local deadline=$(($(viewer_now_ms) + 120000))
    until grep -qF "$summary" "$tmp/viewer.log"; do
      [ "$(viewer_now_ms)" -lt "$deadline" ] || return 1
      sleep 0.05
    done
  }
  tree=$tmp/big
  "$gentree" big "$tree" --entries 400000 >/dev/null || fail "gentree failed"
  mkdir "$tree/closed"
  chmod 000 "$tree/closed"
  summary="arbo: 1 directory could not be read: $tree/closed"
  printf '%s\n' "$tree" >"$tmp/work/chemin.txt"
  # Standard error a file: no progress line, only the summary.
  start_viewer "$tmp/work" "$tmp/viewer.log" "${as_user[@]}" "$arbo" --threads 1
  wait_window 120 || fail "no window"
  wait_summary || fail "no summary after the scan"
  quit_viewer 10 || fail "Escape did not end the viewer well"
  expect_log "$summary"
  # On a terminal (script gives the viewer one; the terminal turns each line
  # end into CR LF).
  started=$(viewer_now_ms)
  command=$(printf '%q ' "${as_user[@]}" "$arbo" --threads 1)
  start_viewer "$tmp/work" "$tmp/viewer.log" script -qfec "$command" /dev/null
  wait_window 120 || fail "no window on a terminal"
  wait_summary || fail "no summary after the scan on a terminal"
  took=$(($(viewer_now_ms) - started))
  quit_viewer 10 || fail "Escape did not end the viewer well on a terminal"
  log=$(cat "$tmp/viewer.log")
  if [[ $log != *$'\r'"arbo: "*" entries, "* ]]; then
    [ "$took" -lt 1000 ] && skip "the scan took less than a second here (${took} ms): too quick for a progress line"
    fail "no progress line in ${took} ms"
  fi
  # After the last update, the erase, then the summary and nothing else.
  tail=${log##*$'\e[K'}
  [ "$tail" = "$summary"$'\r' ] || fail "after the progress line: $(printf '%q' "$tail")"
  rest=${log%$'\e[K'*}
  [[ $rest == *$'\r' ]] || fail "the progress line was not erased before the summary"
  [[ $log == *$'\n'* ]] && fail "more than one line"
  # Every update starts with a carriage return and is within 80 columns.
  updates=${log%$'\r\e[K'*}
  IFS=$'\r' read -r -d '' -a lines <<<"${updates#$'\r'}"
  for l in "${lines[@]}"; do
    l=${l%$'\n'}
    l=${l%$'\e[K'}
    [ ${#l} -le 79 ] || fail "a progress line wider than the terminal: $l"
  done
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
echo "PASS ($case)"
