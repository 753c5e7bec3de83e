#!/usr/bin/env bash
# The test command: installs what is missing, builds the library with clang's thread-safety
# analysis, builds and tests on Linux under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the runtime's threaded tests under ThreadSanitizer, builds the 64-bit Windows build and
# runs its tests under wine64, and builds (links) the 32-bit Windows build, which this machine
# cannot run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
logs=build/test-logs
started=$(date +%s)

# Each stage's start; the end prints how long each took.
stages=() stage_starts=()
step() {
  stages+=("$*")
  stage_starts+=("$(date +%s)")
  printf '\n=== %s (%ds)\n' "$*" $(( $(date +%s) - started ))
}
stage_times() {
  local now i end
  now=$(date +%s)
  echo "stage times (s):"
  for i in "${!stages[@]}"; do
    end=$now
    [ $((i + 1)) -lt ${#stages[@]} ] && end=${stage_starts[$((i + 1))]}
    printf '  %5d  %s\n' $((end - stage_starts[i])) "${stages[i]}"
  done
  printf '  %5d  in all\n' $((now - started))
  if command -v ccache >/dev/null; then
    ccache --show-stats 2>/dev/null | grep -iE '^ *(hits|misses|cache hit|cache miss)' | head -n 4 || true
  fi
}

step "dependencies"
scripts/deps.sh
mkdir -p "$logs"

step "module graph"
# First, and cheap: a module that includes one that includes it back fails the run at once.
scripts/module-cycles.sh

step "format and layers"
scripts/check-format.sh
# No folder includes one above it: the seam, the host layer, the seam's backends, ..., the
# start-up on top.
scripts/check-layers.sh

step "linux-threadsafety: the library and the tools built by clang, its lock analysis an error"
# Every field guarded by a lock names it (GUARDED_BY), and clang checks each access.
cmake --preset linux-threadsafety >"$logs/configure-linux-threadsafety.log"
cmake --build --preset linux-threadsafety -j"$jobs"

passed=0 failed=0
# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {
  local preset=$1 log=$logs/ctest-$1.log status=0
  ctest --preset "$preset" -j"$jobs" --output-on-failure 2>&1 | tee "$log" | grep -vE '^ +Start |Passed +[0-9.]+ sec$' || true
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "ctest for $preset gave no summary" >&2
    failed=$((failed + 1))
    return
  fi
  local f t
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + t - f))
  failed=$((failed + f))
}

step "linux-asan: build"
cmake --preset linux-asan >"$logs/configure-linux-asan.log"
cmake --build --preset linux-asan -j"$jobs"
step "linux-asan: tests"
run_ctest linux-asan

# Runs one test program (arguments after the log name) and adds its counts to the totals; a
# program that ends badly without a failed test (a sanitizer's report) counts as one failure.
run_gtest() {
  local name=$1 log=$logs/$1.log status=0 p f
  shift
  "$@" --gtest_brief=1 >"$log" 2>&1 || status=$?
  grep -E '^\[  (PASSED|FAILED)  \] [0-9]+|ThreadSanitizer' "$log" | tail -n 5 || true
  # (grep finding nothing is no error here: pipefail would end the script.)
  p=$( { grep -oE '^\[  PASSED  \] [0-9]+' "$log" || true; } | awk '{s += $4} END {print s + 0}')
  f=$( { grep -oE '^\[  FAILED  \] [0-9]+' "$log" || true; } | awk '{s += $4} END {print s + 0}')
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "$name ended with status $status (see $log)" >&2
    f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
}

step "linux-tsan: build the runtime's tests"
cmake --preset linux-tsan >"$logs/configure-linux-tsan.log"
cmake --build --preset linux-tsan -j"$jobs" --target runtime_tests
step "linux-tsan: locks, threads and the job pool (with its 100-worker stress run), three rounds"
TSAN_OPTIONS="suppressions=$root/scripts/tsan-suppressions.txt halt_on_error=1 second_deadlock_stack=1" \
  run_gtest tsan-runtime build/linux-tsan/lib/runtime/runtime_tests \
  --gtest_filter='LockTest.*:ThreadExTest.*:JobPool*:ThreadsOnTheDefaultBackend.*' --gtest_repeat=3

step "win64: build"
cmake --preset win64 >"$logs/configure-win64.log"
cmake --build --preset win64 -j"$jobs"
step "win64: tests under wine64"
scripts/wine-prefix.sh fresh
rm -f build/wine/retries.log
export WINEPREFIX=$root/build/wine/run WINEDEBUG=-all
# One wineserver for the whole run instead of one start per test program.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
scripts/wine-run.sh build/win64/lib/platform/platform_tests.exe --gtest_brief=1
run_ctest win64
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
if [ -s build/wine/retries.log ]; then
  echo "Wine failed to start a program $(wc -l <build/wine/retries.log) time(s); each was started again (scripts/wine-run.sh):"
  cat build/wine/retries.log
fi

step "an outside project's installer: vardeno_installer() from a project of its own, run under Wine"
if scripts/outside-project.sh build/outside; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

step "win32: build (not run: this machine runs no 32-bit code)"
cmake --preset win32 >"$logs/configure-win32.log"
cmake --build --preset win32 -j"$jobs"
i686-w64-mingw32-objdump -f build/win32/lib/platform/platform_tests.exe | grep -E "file format|architecture"
step "win32: the shipping installer imports known system DLLs only"
if scripts/check-imports.sh i686-w64-mingw32-objdump build/win32/installer/VardenoSetup.exe \
     build/win32/installer/VardenoSetupExample.exe; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

step "done"
stage_times
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
