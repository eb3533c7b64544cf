# shellcheck shell=bash
# shellcheck disable=SC2154 # $tmp comes from begin_case (viewer.sh)
# Shell helpers for the scripts that show one tree two ways (scanned, and
# read back from a file) and check that the viewer draws and clicks alike
# (sourced after viewer.sh and begin_case, whose $tmp and fail they use):
# the tree, the viewer run with the recording `afficher`, a click on every
# point of a grid over the picture, and the comparison of two runs.
#
#   . tests/support/viewer.sh
#   . tests/support/clicks.sh
#   make_click_tree DIR   makes DIR: hostile names (quotes, $(...), a line
#                         feed, bytes not UTF-8), nested directories of
#                         different weights, an empty directory, a link, a
#                         FIFO, a file with a hard link in another directory.
#                         The caller adds what its own case needs.
#   start_recorded NAME COMMAND [ARGS...]
#                         runs COMMAND in $tmp, the recorder first on PATH as
#                         `afficher`, recording into $tmp/NAME.record and
#                         $tmp/NAME.env, its standard input from the file
#                         $INPUT (default /dev/null); waits for its window and
#                         takes the final picture as $tmp/NAME.png.
#   click_recorded NAME   clicks every point of click_points, waits until the
#                         recorder has one run per click, quits the viewer,
#                         then writes $tmp/NAME.args (the arguments of each
#                         run, record_lines) and $tmp/NAME.vars (ARBO_PATH,
#                         ARBO_SIZE and ARBO_TYPE of each run, %q-quoted).
#   same_as A B           fails unless run B gave the same picture, arguments
#                         and variables as run A.
# Each calls fail, naming the run, when something is not as it should be.

# Clicks all over the treemap (upper right) and the diagram (lower half).
click_points=()
for x in 400 450 500 550 600 650 700 750; do
  for y in 40 120 200 280 360; do click_points+=("$x $y"); done
done
for x in 60 200 330 460 600 740; do
  for y in 420 500 576 650 730; do click_points+=("$x $y"); done
done

make_click_tree() {
  local tree=$1
  mkdir -p "$tree/docs/deep/er" "$tree/empty" "$tree/work"
  head -c 30000 /dev/zero >"$tree/docs/notes.txt"
  head -c 9000 /dev/zero >"$tree/docs/deep/er/$(printf 'tab\there\nnew\xff\xfe"q\\')"
  # shellcheck disable=SC2016 # the name is meant to hold a literal $(...)
  head -c 12000 /dev/zero >"$tree/it's a \$(touch pwned) ; & | > pwned"
  head -c 20000 /dev/urandom >"$tree/work/linked"
  ln "$tree/work/linked" "$tree/docs/link2"
  mkfifo "$tree/fifo"
  ln -s docs "$tree/link"
}

start_recorded() {
  local name=$1
  shift
  install_recorder "$tmp/bin" || fail "$name: no recorder"
  : >"$tmp/$name.record"
  : >"$tmp/$name.env"
  # A job in the background reads /dev/null unless told otherwise.
  # shellcheck disable=SC2016 # expanded by the inner shell
  start_viewer "$tmp" "$tmp/viewer.log" env INPUT="${INPUT:-/dev/null}" sh -c 'exec "$@" <"$INPUT"' sh env \
    ARBO_RECORD="$tmp/$name.record" ARBO_RECORD_ENV="$tmp/$name.env" PATH="$tmp/bin:$PATH" "$@"
  wait_window 30 || fail "$name: no window"
  final_screenshot "$tmp/$name.png" || fail "$name: no final picture"
}

click_recorded() {
  local name=$1 p run var
  for p in "${click_points[@]}"; do
    # shellcheck disable=SC2086 # "X Y"
    click $p
  done
  for _ in $(seq 300); do
    [ "$(count_records "$tmp/$name.record")" -ge "${#click_points[@]}" ] && break
    sleep 0.1
  done
  [ "$(count_records "$tmp/$name.record")" -eq "${#click_points[@]}" ] ||
    fail "$name: $(count_records "$tmp/$name.record") clicks recorded"
  quit_viewer || fail "$name: did not quit"
  # What afficher learnt: its arguments, and the three variables of each run.
  record_lines "$tmp/$name.record" >"$tmp/$name.args"
  : >"$tmp/$name.vars"
  for ((run = 1; run <= ${#click_points[@]}; run++)); do
    for var in ARBO_PATH ARBO_SIZE ARBO_TYPE; do
      env_value "$tmp/$name.env" "$run" "$var"
      printf '%s=%q\n' "$var" "$ENV_VALUE" >>"$tmp/$name.vars"
    done
  done
}

same_as() {
  local n
  n=$(compare_pictures "$tmp/$1.png" "$tmp/$2.png") || fail "$2: $n pixels differ from $1"
  cmp -s "$tmp/$1.args" "$tmp/$2.args" || fail "$2: other click arguments: $(diff "$tmp/$1.args" "$tmp/$2.args" | head)"
  cmp -s "$tmp/$1.vars" "$tmp/$2.vars" || fail "$2: other click variables: $(diff "$tmp/$1.vars" "$tmp/$2.vars" | head)"
}
