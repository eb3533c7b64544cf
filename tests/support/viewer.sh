# shellcheck shell=bash
# Shell helpers for the scripts that run the real viewer under X (sourced, not
# run): start it in a working directory, find its window, take pictures of it,
# click it, end it, and read what the recording `afficher` wrote down.
#
#   . tests/support/viewer.sh
#   start_viewer WORKDIR LOG COMMAND [ARGS...]
#                         runs COMMAND in WORKDIR (which holds chemin.txt) in
#                         the background, stdout and stderr to LOG; sets
#                         VIEWER_PID. COMMAND may be `env VAR=... arbo`.
#   wait_window [SECONDS] waits (30 s) for a visible window titled exactly
#                         "OpenGL Sample"; sets VIEWER_WID. Fails when the
#                         viewer ends first or no window comes.
#   wait_exit [SECONDS]   waits (20 s) for the viewer to end, kills it when it
#                         does not; sets VIEWER_STATUS (124 after a kill) and
#                         VIEWER_ENDED_MS (when it was seen gone, looked at
#                         every 20 ms without starting a process, so that a
#                         loaded machine doesn't delay the reading), then
#                         waits for the server to drop its window.
#   quit_viewer [SECONDS] focuses the window, presses Escape, then wait_exit;
#                         returns 0 when the viewer ended with status 0.
#   kill_viewer           kills the viewer if it runs (for traps).
#   click X Y             moves the pointer to window pixel (X, Y), left click.
#   screenshot OUT        writes the window's picture to OUT (format by suffix).
#   final_screenshot OUT [SECONDS]
#                         the final picture: shots every 0.2 s until two in a
#                         row are equal, the viewer used no processor time
#                         between them (it is done drawing and waits) and 1 s
#                         has passed since the window appeared (60 s at most).
#                         With VIEWER_REDRAWS=1, for a build that draws all the
#                         time, two equal shots 2 s apart are enough.
#   timed_picture WORKDIR EXPECTED COMMAND [ARGS...]
#                         starts the viewer as start_viewer does (its output
#                         in WORKDIR/viewer.log) and polls its window (xdotool
#                         until it exists, then xwd every few milliseconds)
#                         until it shows EXPECTED (a 768x768 PPM) and has not
#                         changed for 1.5 s; then Escape. Prints "WINDOW_MS
#                         FINAL_MS PEAK_KB": launch to the window, launch to
#                         the first poll showing that picture, and VmHWM then.
#                         Fails after 60 s, or when the viewer ends.
#   viewer_cpu_ticks      prints the processor time the viewer used so far, in
#                         clock ticks.
#   compare_pictures A B  prints how many pixels differ (exact comparison);
#                         returns 0 when none do.
#   pixel FILE X Y        prints the pixel's colour as "srgb(R,G,B)".
#   picture_size FILE     prints WIDTHxHEIGHT.
#   install_recorder BIN  puts the recording stub in BIN as `afficher`.
#   count_records FILE    prints the number of runs the stub recorded.
#   record_lines FILE     prints one line per recorded run: the argument count
#                         and the arguments, each quoted for the shell (%q).
#   expect_records FILE NAME...
#                         writes what the stub records for one run per NAME,
#                         each with NAME as its only argument.
#   count_env_runs FILE   prints the number of runs whose environment the stub
#                         recorded (ARBO_RECORD_ENV).
#   env_value FILE RUN NAME
#                         sets ENV_VALUE to the value of NAME in the
#                         environment of run RUN (1 is the first) of the
#                         record FILE, byte for byte; returns 1 when NAME is
#                         not in it (ENV_VALUE empty), 2 when it is there
#                         more than once or there is no such run.
#
# The scripts run under tests/support/with-xvfb, with no window manager: the
# window's drawing area starts at screen (0, 0), so window pixels are screen
# pixels. A helper that fails prints why on stderr and returns 1.
# Tools: xdotool, ImageMagick (import, compare, convert, identify).

viewer_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
viewer_title="OpenGL Sample"
VIEWER_PID=""
VIEWER_WID=""
VIEWER_STATUS=""
VIEWER_SHOWN_MS=0
VIEWER_ENDED_MS=0

# Milliseconds since the epoch.
viewer_now_ms() {
  local t=${EPOCHREALTIME//[.,]/}
  echo $((t / 1000))
}

# viewer_pause SECONDS: sleeps without starting a process (a read that times
# out on a pipe nobody writes to).
viewer_pause() {
  [ -n "${viewer_pause_fd-}" ] || exec {viewer_pause_fd}<> <(:)
  read -r -t "$1" -u "$viewer_pause_fd" _ 2>/dev/null || :
}

# Prints the tools among ARGS that are not installed; returns 1 when any is
# missing. Scripts turn that into a skip.
missing_tools() {
  local t missing=()
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 || missing+=("$t"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "${missing[*]}"
  return 1
}

# require_tools [--case NAME] TOOL...: exits 77, the status CTest takes for a
# skip, with one line naming what is missing, unless every TOOL is installed.
require_tools() {
  local label="SKIP" missing
  if [ "${1-}" = --case ]; then label="SKIP ($2)"; shift 2; fi
  if ! missing=$(missing_tools "$@"); then
    echo "$label: $missing not installed"
    exit 77
  fi
}

# begin_case NAME: sets $tmp to a fresh directory, removed (the viewer killed
# first) when the script exits, and defines fail MESSAGE, which prints
# "FAIL (NAME): MESSAGE" and the end of $tmp/viewer.log, then exits 1.
begin_case() {
  VIEWER_CASE=$1
  tmp=$(mktemp -d)
  trap 'kill_viewer; rm -rf "$tmp"' EXIT
  fail() {
    echo "FAIL ($VIEWER_CASE): $*" >&2
    [ -s "$tmp/viewer.log" ] && { echo "--- viewer output:" >&2; tail -n 20 "$tmp/viewer.log" >&2; }
    exit 1
  }
}

start_viewer() {
  local work=$1 log=$2
  shift 2
  (cd "$work" && exec "$@") >"$log" 2>&1 &
  VIEWER_PID=$!
  VIEWER_WID=""
  VIEWER_STATUS=""
}

wait_window() {
  local deadline=$(($(viewer_now_ms) + ${1:-30} * 1000)) wid
  while :; do
    wid=$(xdotool search --onlyvisible --name "^$viewer_title\$" 2>/dev/null | head -n 1)
    if [ -n "$wid" ]; then
      VIEWER_WID=$wid
      VIEWER_SHOWN_MS=$(viewer_now_ms)
      return 0
    fi
    kill -0 "$VIEWER_PID" 2>/dev/null || { echo "the viewer ended before its window appeared" >&2; return 1; }
    [ "$(viewer_now_ms)" -lt "$deadline" ] || { echo "no window titled \"$viewer_title\" appeared" >&2; return 1; }
    sleep 0.1
  done
}

wait_exit() {
  local deadline=$(($(viewer_now_ms) + ${1:-20} * 1000)) ended=1
  while kill -0 "$VIEWER_PID" 2>/dev/null; do
    [ "$(viewer_now_ms)" -lt "$deadline" ] || { ended=0; break; }
    viewer_pause 0.02
  done
  VIEWER_ENDED_MS=$(viewer_now_ms)
  if [ "$ended" -eq 1 ]; then
    wait "$VIEWER_PID"
    VIEWER_STATUS=$?
  else
    kill -KILL "$VIEWER_PID" 2>/dev/null
    wait "$VIEWER_PID" 2>/dev/null
    VIEWER_STATUS=124
  fi
  VIEWER_PID=""
  # The server drops the window a moment after the process ends; the next
  # viewer's window must not be taken for this one.
  for _ in $(seq 100); do
    xdotool search --name "^$viewer_title\$" >/dev/null 2>&1 || break
    sleep 0.1
  done
  [ "$ended" -eq 1 ]
}

quit_viewer() {
  local wid
  wid=$(xdotool search --name "^$viewer_title\$" 2>/dev/null | head -n 1)
  [ -n "$wid" ] && xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool key Escape
  wait_exit "${1:-10}" || { echo "Escape did not end the viewer" >&2; return 1; }
  # The key's release may not reach a window that is already gone, which
  # leaves Escape down in the server: the next viewer would see it at once.
  xdotool keyup Escape 2>/dev/null
  [ "$VIEWER_STATUS" -eq 0 ] || { echo "exit status $VIEWER_STATUS after Escape" >&2; return 1; }
}

kill_viewer() {
  if [ -n "$VIEWER_PID" ]; then
    kill -KILL "$VIEWER_PID" 2>/dev/null
    wait "$VIEWER_PID" 2>/dev/null
    VIEWER_PID=""
  fi
  return 0
}

click() { xdotool mousemove "$1" "$2" click 1; }

screenshot() {
  # import can wait for ever on a window that went away meanwhile.
  timeout 20 import -window "${VIEWER_WID:?no window}" "$1" 2>/dev/null ||
    { echo "could not capture window $VIEWER_WID" >&2; return 1; }
}

viewer_cpu_ticks() {
  local stat
  stat=$(cat "/proc/$VIEWER_PID/stat" 2>/dev/null) || { echo 0; return; }
  # The fields after the command's name: state is the first, then utime
  # and stime are the 12th and 13th.
  set -- ${stat##*) }
  echo $((${12} + ${13}))
}

final_screenshot() {
  local out=$1 deadline=$(($(viewer_now_ms) + ${2:-60} * 1000)) dir ticks before pause=0.2
  [ "${VIEWER_REDRAWS:-0}" = 1 ] && pause=2
  dir=$(mktemp -d) || return 1
  ticks=$(viewer_cpu_ticks)
  screenshot "$dir/a.ppm" || { rm -rf "$dir"; return 1; }
  while :; do
    sleep "$pause"
    before=$ticks
    ticks=$(viewer_cpu_ticks)
    screenshot "$dir/b.ppm" || { rm -rf "$dir"; return 1; }
    if cmp -s "$dir/a.ppm" "$dir/b.ppm" && [ $(($(viewer_now_ms) - VIEWER_SHOWN_MS)) -ge 1000 ] &&
      { [ "${VIEWER_REDRAWS:-0}" = 1 ] || [ $((ticks - before)) -le 1 ]; }; then
      break
    fi
    if [ "$(viewer_now_ms)" -ge "$deadline" ]; then
      echo "the picture kept changing" >&2
      rm -rf "$dir"
      return 1
    fi
    mv "$dir/b.ppm" "$dir/a.ppm"
  done
  convert "$dir/b.ppm" "$out"
  local status=$?
  rm -rf "$dir"
  return "$status"
}

timed_picture() {
  local work=$1 expected=$2 start now wid="" sum last="" rejected="" since=0 first_seen=0 window_ms="" peak
  shift 2
  start=$(viewer_now_ms)
  start_viewer "$work" "$work/viewer.log" "$@"
  while :; do
    now=$(viewer_now_ms)
    [ $((now - start)) -lt 60000 ] || { echo "not the expected picture in 60 s: $*" >&2; return 1; }
    kill -0 "$VIEWER_PID" 2>/dev/null || { echo "the viewer ended: $(head -n 2 "$work/viewer.log")" >&2; return 1; }
    if [ -z "$wid" ]; then
      wid=$(xdotool search --onlyvisible --name "^$viewer_title\$" 2>/dev/null | head -n 1)
      [ -n "$wid" ] && window_ms=$(($(viewer_now_ms) - start))
      continue
    fi
    xwd -silent -id "$wid" >"$work/poll.xwd" 2>/dev/null || continue
    sum=$(md5sum <"$work/poll.xwd")
    if [ "$sum" != "$last" ]; then
      last=$sum
      since=$now
      first_seen=$now
      cp "$work/poll.xwd" "$work/final.xwd"
    elif [ $((now - since)) -ge 1500 ] && [ "$sum" != "$rejected" ]; then
      # Unchanged for 1.5 s: the final picture if it is the expected one (a
      # slow first frame leaves the window unchanged too).
      convert "xwd:$work/final.xwd" -crop 768x768+0+0 +repage "$work/final.ppm" 2>/dev/null &&
        [ "$(compare -metric AE "$work/final.ppm" "$expected" null: 2>&1 | awk '{ print $1 }')" = 0 ] &&
        break
      rejected=$sum
    fi
  done
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$VIEWER_PID/status")
  VIEWER_WID=$wid
  quit_viewer >/dev/null 2>&1 || kill_viewer
  echo "$window_ms $((first_seen - start)) $peak"
}

compare_pictures() {
  local out status
  # compare writes the metric on stderr ("N", or "N (ratio)" in newer
  # versions) and exits 0 when alike, 1 when not, 2 on an error.
  out=$(compare -metric AE "$1" "$2" null: 2>&1)
  status=$?
  if [ "$status" -gt 1 ]; then
    echo "compare failed: $out" >&2
    return 2
  fi
  out=${out%% *}
  echo "$out"
  [ "$out" = 0 ]
}

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

picture_size() { identify -format '%wx%h' "$1"; }

install_recorder() {
  mkdir -p "$1" && ln -sf "$viewer_support/afficher-recorder" "$1/afficher"
}

# Both read complete records only: the stub may be writing the next one, so
# reading stops at the first field not yet ended by its NUL. They read bytes
# (LC_ALL=C): in a UTF-8 locale, read takes a byte that starts a multi-byte
# character together with the bytes after it, the NUL among them.
count_records() {
  local LC_ALL=C n=0 k _
  while IFS= read -r -d '' k; do
    for ((; k > 0; k--)); do IFS= read -r -d '' _ || break 2; done
    n=$((n + 1))
  done <"$1"
  echo "$n"
}

record_lines() {
  local LC_ALL=C k arg line
  while IFS= read -r -d '' k; do
    line=$k
    for ((; k > 0; k--)); do
      IFS= read -r -d '' arg || break 2
      line+=" $(printf '%q' "$arg")"
    done
    printf '%s\n' "$line"
  done <"$1"
}

expect_records() {
  local file=$1 name
  shift
  : >"$file"
  for name in "$@"; do printf '1\0%s\0' "$name" >>"$file"; done
}

# The environment record: per run, entries each ended by a NUL, then a NUL.
count_env_runs() {
  local LC_ALL=C n=0 entry
  while IFS= read -r -d '' entry; do
    [ -z "$entry" ] && n=$((n + 1))
  done <"$1"
  echo "$n"
}

env_value() {
  local LC_ALL=C file=$1 run=$2 name=$3 at=1 entry found=0 ended=0
  ENV_VALUE=""
  while IFS= read -r -d '' entry; do
    if [ -z "$entry" ]; then
      [ "$at" -eq "$run" ] && { ended=1; break; }
      at=$((at + 1))
      continue
    fi
    [ "$at" -eq "$run" ] || continue
    if [ "${entry%%=*}" = "$name" ] && [ "$entry" != "$name" ]; then
      ENV_VALUE=${entry#*=}
      found=$((found + 1))
    fi
  done <"$file"
  [ "$ended" -eq 1 ] || { ENV_VALUE=""; return 2; }
  [ "$found" -le 1 ] || return 2
  [ "$found" -eq 1 ]
}
