#!/usr/bin/env bash
# Where no window can be had, the real program says which in one line on
# stderr and ends with status 1 before it scans: it never touches TREE (strace
# shows no call naming it), whether the tree comes as DIR or from chemin.txt.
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
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }

# check WHAT EXPECTED ENV...: runs arbo under `env ENV...` on the tree, as
# DIR and from chemin.txt, and checks status 1, nothing on stdout, one line on
# stderr matching the extended regular expression EXPECTED, and that no
# system call of the process or its threads that takes a file name named
# the tree: the display was
# checked before anything of the tree was looked at. (The leak checker of a
# sanitized build can't run under strace: it is left out here.)
check() {
  local what=$1 expected=$2 how
  shift 2
  for how in dir chemin; do
    local args=("$tree")
    [ "$how" = chemin ] && args=()
    env "$@" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      strace -f -qq -o "$tmp/trace" -e trace=%file -s 4096 timeout 20 "$arbo" "${args[@]}" \
      >"$tmp/out" 2>"$tmp/err"
    status=$?
    [ "$status" -eq 1 ] || fail "$what ($how): status $status, stderr: $(head -n 5 "$tmp/err")"
    [ -s "$tmp/out" ] && fail "$what ($how): wrote on stdout"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$what ($how): $(wc -l <"$tmp/err") lines on stderr: $(head -n 5 "$tmp/err")"
    grep -Eqx -e "$expected" "$tmp/err" || fail "$what ($how): stderr '$(cat "$tmp/err")', expected /$expected/"
    [ -s "$tmp/trace" ] || fail "$what ($how): strace recorded nothing"
    # The command lines started (timeout's, arbo's) name it, as arguments.
    if grep -v -e ' execve(' "$tmp/trace" | grep -F -e "\"$tree" >"$tmp/touched"; then
      fail "$what ($how): the tree was looked at before the display check: $(head -n 3 "$tmp/touched")"
    fi
    echo "$what ($how): $(cat "$tmp/err")"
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
