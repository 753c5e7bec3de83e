#!/usr/bin/env bash
# Runs a Windows program under wine64 with a virtual display (Xvfb), in a prefix and a
# wineserver of its own. Wine's desktop keeps the display it was started with, so a program
# that shows windows cannot share the display-less run prefix of the other tests. The prefix
# is a copy of the ready one, removed afterwards; the exit code is the program's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine_dir=${VARDENO_WINE_DIR:-$root/build/wine}
"$root/scripts/wine-prefix.sh" template
mkdir -p "$wine_dir/display"
prefix=$(mktemp -d "$wine_dir/display/run.XXXXXX")
trap 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
cp -a "$wine_dir/template/." "$prefix/"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
xvfb-run -a bash -c '/usr/lib/wine/wine64 "$@"; status=$?; /usr/lib/wine/wineserver -k >/dev/null 2>&1; exit $status' \
  wine-display-run "$@" || status=$?
exit $status
