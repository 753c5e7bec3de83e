#!/usr/bin/env bash
# The layering of the folders: a source may include its own layer's sources and those of the
# layers below it, never one above. The layers, bottom up (a folder that holds two layers is
# split by file name; the first pattern that matches a file names its layer):
layers=(
  "seam:lib/platform/uPlatform.* lib/platform/uPlatformText.* lib/platform/uWinApi.h lib/platform/uThreadSafety.h"
  "host:lib/host/* lib/formats/*"
  "backends:lib/platform/uPlatformSim* lib/platform/uPlatformWin32*"
  "checks:lib/system/uMisc.*"
  "values:lib/values/*"
  "ranges:lib/ranges/*"
  "flagnames:lib/diagnostics/uWindowsFlags.*"
  "paths:lib/paths/*"
  "system:lib/system/*"
  "runtime:lib/runtime/*"
  "logtransport:lib/diagnostics/uLog*"
  "diagnostics:lib/diagnostics/*"
  "compress:compress/*"
  "programs:installer/* tools/* bench/*"
  "startup:lib/startup/*"
)
# Tests and the programs they start sit on top of what they test: lib/testing (their support)
# and the test sources are not checked.
#   check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

layer_of() {
  local file=$1 i entry pattern
  for i in "${!layers[@]}"; do
    entry=${layers[i]#*:}
    for pattern in $entry; do
      # shellcheck disable=SC2053
      if [[ $file == $pattern ]]; then
        echo "$i"
        return
      fi
    done
  done
  echo -1
}

failures=0
checked=0
while IFS= read -r file; do
  case $file in
    *_test.cpp | *_testing.h | lib/testing/*) continue ;;
  esac
  from=$(layer_of "$file")
  [ "$from" -ge 0 ] || continue
  checked=$((checked + 1))
  while IFS= read -r included; do
    [ -f "$included" ] || continue
    to=$(layer_of "$included")
    [ "$to" -ge 0 ] || continue
    if [ "$to" -gt "$from" ]; then
      echo "layers: $file (${layers[from]%%:*}) includes $included (${layers[to]%%:*}), a layer above it" >&2
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h')

if [ "$failures" -gt 0 ]; then
  echo "layers: $failures include(s) against the layering" >&2
  exit 1
fi
echo "layers: $checked sources, none includes a layer above its own"
