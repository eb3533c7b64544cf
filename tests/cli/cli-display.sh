#!/usr/bin/env bash
# Where no window can be had, the real program says which in one line on
# stderr and ends with status 1 before it scans: within 0.5 s on TREE, a tree
# whose scan on one thread takes more than a second (--threads 1), whether the
# tree comes as DIR or from chemin.txt.
# Usage: cli-display.sh ARBO TREE nodisplay   no X server needed
#        cli-display.sh ARBO TREE gl          under tests/support/with-xvfb:
#                                             OpenGL missing or broken
set -u
arbo=$(realpath "$1")
tree=$(realpath "$2")
mode=$3
failures=0
fail() { echo "FAIL ($mode): $*" >&2; failures=$((failures + 1)); }
tmp=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
printf '%s\n' "$tree" >"$tmp/chemin.txt"
cd "$tmp" || exit 1
now_ms() { local t=${EPOCHREALTIME//[.,]/}; echo $((t / 1000)); }

# check WHAT EXPECTED ENV...: runs arbo under `env ENV...` on the tree, as
# DIR on one thread and from chemin.txt, and checks status 1, nothing on
# stdout, one line on stderr matching the extended regular expression
# EXPECTED, within 0.5 s. The time is the best of three tries, so that a
# loaded machine doesn't fail it; a scan first would take over a second each.
check() {
  local what=$1 expected=$2 how best try start took
  shift 2
  for how in dir chemin; do
    best=999999
    for try in 1 2 3; do
      local args=(--threads 1 "$tree")
      [ "$how" = chemin ] && args=()
      start=$(now_ms)
      env "$@" timeout 20 "$arbo" "${args[@]}" >"$tmp/out" 2>"$tmp/err"
      status=$?
      took=$(($(now_ms) - start))
      [ "$took" -lt "$best" ] && best=$took
      [ "$best" -lt 500 ] && break
    done
    [ "$status" -eq 1 ] || fail "$what ($how): status $status, stderr: $(head -n 5 "$tmp/err")"
    [ -s "$tmp/out" ] && fail "$what ($how): wrote on stdout"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$what ($how): $(wc -l <"$tmp/err") lines on stderr: $(head -n 5 "$tmp/err")"
    grep -Eqx -e "$expected" "$tmp/err" || fail "$what ($how): stderr '$(cat "$tmp/err")', expected /$expected/"
    [ "$best" -lt 500 ] || fail "$what ($how): the error came after $best ms"
    echo "$what ($how): $best ms: $(cat "$tmp/err")"
  done
}

case $mode in
nodisplay)
  # A display number no server listens on.
  dead=999
  while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done
  check "DISPLAY unset" 'arbo: DISPLAY is not set' -u DISPLAY -u WAYLAND_DISPLAY
  check "DISPLAY empty" 'arbo: DISPLAY is not set' -u WAYLAND_DISPLAY DISPLAY=
  check "dead display" "arbo: cannot open display \":$dead\"" DISPLAY=":$dead"
  check "garbage display" 'arbo: cannot open display "no such display!"' "DISPLAY=no such display!"
  check "Wayland only" 'arbo: DISPLAY is not set \(only a Wayland display, WAYLAND_DISPLAY="wayland-7".*\)' \
    -u DISPLAY WAYLAND_DISPLAY=wayland-7
  # SDL's choice of driver is not the user's to make here: no fallback to a
  # driver that draws nowhere, nor to Wayland.
  check "SDL_VIDEODRIVER=dummy" 'arbo: DISPLAY is not set' -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy
  check "SDL_VIDEODRIVER=offscreen, dead display" "arbo: cannot open display \":$dead\"" \
    DISPLAY=":$dead" SDL_VIDEODRIVER=offscreen
  check "SDL_VIDEODRIVER=wayland" 'arbo: DISPLAY is not set \(only a Wayland display.*\)' \
    -u DISPLAY WAYLAND_DISPLAY=wayland-7 SDL_VIDEODRIVER=wayland
  ;;
gl)
  [ -n "${DISPLAY-}" ] || { echo "run under tests/support/with-xvfb" >&2; exit 1; }
  d=$(printf '%s' "$DISPLAY" | sed 's/[.[\*^$]/\\&/g')
  check "libGL missing" 'arbo: cannot load the OpenGL library: .*/nonexistent/libGL\.so.*' \
    SDL_OPENGL_LIBRARY=/nonexistent/libGL.so
  # Mesa without its DRI drivers (libgl1-mesa-dri missing): the server refuses
  # the context, Mesa's own complaints are held back.
  check "no DRI driver" "arbo: cannot create an OpenGL context on display \"$d\": .*" \
    LIBGL_DRIVERS_PATH=/nonexistent
  # A server without the GLX extension.
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -extension GLX -screen 0 800x800x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  if [ -s "$tmp/display" ]; then
    n=$(head -n 1 "$tmp/display")
    check "no GLX" "arbo: no OpenGL on display \":$n\": .*" DISPLAY=":$n"
  else
    fail "the Xvfb without GLX did not start: $(cat "$tmp/xvfb.log")"
  fi
  ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "cli display ($mode): all checks passed"
[ "$failures" -eq 0 ]
