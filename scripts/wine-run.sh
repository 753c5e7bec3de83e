#!/usr/bin/env bash
# Runs a Windows program under wine64 in the project's private run prefix (made on first use
# by scripts/wine-prefix.sh). CMake uses it as the emulator of the win64 build.
#
# Under load Wine now and then fails to start a program at all: wine64 ends at once with an
# error status and nothing written. Every program of the build writes something before it can
# fail (a test program its platform line first), so a run that ends with an error status
# without a byte on standard output or standard error is started once more. Each such retry is
# recorded, with wine64's status, in build/wine/retries.log (the test command reports them).
# A crash that Wine's debugger reports counts as a failure whatever status wine64 ends with.
# VARDENO_WINE64 names another wine64 (to try these).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine_dir=${VARDENO_WINE_DIR:-$root/build/wine}
[ -f "$wine_dir/run/.ready" ] || "$root/scripts/wine-prefix.sh" fresh || exit 1
export WINEPREFIX=$wine_dir/run WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Output goes to files, not pipes: a Wine service that the program's start brings up inherits
# them and outlives the program, and a pipe would then never end for whoever reads it.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
err=$out.err
trap 'rm -f "$out" "$err"' EXIT
run() {
  status=0
  "${VARDENO_WINE64:-/usr/lib/wine/wine64}" "$@" >"$out" 2>"$err" || status=$?
}
run "$@"
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  printf '%s status %d before any output: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$status" "$*" \
    >>"$wine_dir/retries.log"
  run "$@"
fi
cat "$out"
cat "$err" >&2
# A program that crashes under Wine is reported by Wine's debugger ("Unhandled exception: page
# fault ...", with a backtrace), which then ends it with status 0: such a run fails here.
if [ "$status" -eq 0 ] && grep -qaE '^(wine: )?Unhandled (exception|page fault)' "$out" "$err"; then
  echo "wine-run: the program crashed (Wine's report above); counted as a failure" >&2
  status=1
fi
exit "$status"
