#!/usr/bin/env bash
# `cmake --install` of this build into a fresh prefix: the viewer, its desktop
# entry (desktop-file-validate clean), its manual page (mandoc -T lint clean)
# and the example afficher, each where it belongs, and the installed viewer
# runs.
# Usage: cli-install.sh BUILD_DIR VERSION
# Exits 77 (a skip) when desktop-file-validate or mandoc is not installed.
set -u
build=$(realpath "$1")
version=$2
missing=()
for t in desktop-file-validate mandoc; do command -v "$t" >/dev/null || missing+=("$t"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: ${missing[*]} not installed (packages desktop-file-utils, mandoc)"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

for f in bin/arbo share/doc/arbo/examples/afficher; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f: missing or not executable"
done
for f in share/applications/arbo.desktop share/man/man1/arbo.1; do
  [ -f "$prefix/$f" ] || fail "$f: missing"
done

out=$(desktop-file-validate "$prefix/share/applications/arbo.desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=arbo %f' "$prefix/share/applications/arbo.desktop" || fail "the desktop entry does not run arbo %f"
grep -qx 'Terminal=false' "$prefix/share/applications/arbo.desktop" || fail "the desktop entry asks for a terminal"

# Every message but the two that depend on the manuals this machine has
# (a page named under SEE ALSO that isn't installed, an outdated mandoc.db).
out=$(mandoc -T lint "$prefix/share/man/man1/arbo.1" 2>&1 |
  grep -v -e 'referenced manual not found' -e 'outdated mandoc.db')
[ -z "$out" ] || fail "mandoc -T lint: $out"
text=$(mandoc -T ascii "$prefix/share/man/man1/arbo.1" | col -b)
for word in SYNOPSIS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES chemin.txt afficher \
  ARBO_PATH ARBO_SIZE ARBO_TYPE --threads --help --version; do
  grep -q -e "$word" <<<"$text" || fail "the manual page does not mention $word"
done

# The installed viewer runs from its place (no display needed for these).
[ "$(env -u DISPLAY "$prefix/bin/arbo" --version | head -n 1)" = "arbo $version" ] || fail "installed arbo --version"
env -u DISPLAY "$prefix/bin/arbo" --help | grep -q -e '--threads' || fail "installed arbo --help"
# The example command prints the name it is given first (no desktop session
# to notify).
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u ARBO_PATH \
  "$prefix/share/doc/arbo/examples/afficher" "-n x" | head -n 1)
[ "$shown" = "-n x" ] || fail "the example afficher printed '$shown'"

[ "$failures" -eq 0 ] && echo "cli install: all checks passed"
[ "$failures" -eq 0 ]
