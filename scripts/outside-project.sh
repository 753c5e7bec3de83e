#!/usr/bin/env bash
# An installer from a payload of one's own, as the README shows it: a CMake project of its own
# (made here: its CMakeLists.txt, a payload folder and its install script) includes this one
# with add_subdirectory and calls vardeno_installer(); it is configured with the 64-bit Windows
# toolchain and its installer built, then run under Wine (scripts/setup-run.sh), where it must
# install exactly its own payload and start its own core executable.
#   outside-project.sh [WORK]   WORK: where the project and its build go (default build/outside)
# Needs the win64 build (build/win64): its Windows third-party libraries are lent to the
# project's build, and its tools (the viewer, the sample Lumarc.exe) serve the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/outside}
win64=$root/build/win64
[ -f "$win64/tools/Lumarc.exe" ] || { echo "outside-project: build win64 first" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/src/payload"
work=$(cd "$work" && pwd)
src=$work/src

# The project: the README's call, from a folder that is not this project's.
cat >"$src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(OutsideSetup LANGUAGES C CXX)
set(VARDENO_TESTS OFF CACHE BOOL "" FORCE)
add_subdirectory("$root" vardeno)
vardeno_installer(OutsideSetup
  SCRIPT  \${CMAKE_CURRENT_SOURCE_DIR}/install.txt
  PAYLOAD \${CMAKE_CURRENT_SOURCE_DIR}/payload
  BUILD_NUMBER 31)
EOF

# Its payload: the core executable, both drivers, files in folders (names with blanks), a
# larger file that does not compress, an empty file; its script in the Windows way (CR LF).
p=$src/payload
mkdir -p "$p/Drivers/Lumarc/x64" "$p/Drivers/Lumarc/x86" "$p/Read me" "$p/Data/Deep/Er"
cp "$win64/tools/Lumarc.exe" "$p/Lumarc.exe"
printf 'outside driver, 64-bit\n' >"$p/Drivers/Lumarc/x64/Lumarc.sys"
printf 'outside driver, 32-bit\n' >"$p/Drivers/Lumarc/x86/Lumarc.sys"
printf 'Installed from a project of its own.\r\n' >"$p/Read me/First steps.txt"
head -c 300000 /dev/urandom >"$p/Data/noise.bin"
: >"$p/Data/Deep/Er/empty.dat"
seq 1 20000 >"$p/Data/Deep/numbers.txt"
printf '%s\r\n' 'Lumarc.exe' 'Drivers\Lumarc\x64\Lumarc.sys' 'Drivers\Lumarc\x86\Lumarc.sys' \
  'Read me\First steps.txt' 'Data\noise.bin' 'Data\Deep\Er\empty.dat' \
  'Data\Deep\numbers.txt' >"$src/install.txt"
entries=$(grep -c . "$src/install.txt")

echo "outside-project: configuring $src for 64-bit Windows"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-win64.cmake" \
  -DVARDENO_THIRD_PARTY="$win64/third-party" >"$work/configure.log" 2>&1 ||
  { tail -n 30 "$work/configure.log"; exit 1; }
echo "outside-project: building OutsideSetup.exe"
cmake --build "$work/build" --target OutsideSetup -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; exit 1; }
setup=$work/build/OutsideSetup.exe
echo "outside-project: $(stat -c %s "$setup") bytes; running it under Wine"
"$root/scripts/setup-run.sh" --quiet --out "$work/run" --setup "$setup" --payload "$p" \
  --script "$src/install.txt"

# It installed its own payload, whole, and started its own core executable.
run=$work/run
failed=0
check() { if ! eval "$2"; then echo "outside-project: FAILED: $1" >&2; failed=1; fi; }
check "exit code 10" '[ "$(cat "$run/exit-code")" = 10 ]'
check "all $entries files in place and byte-identical" \
  '[ "$(grep -c "^same " "$run/files.txt")" = "$entries" ]'
check "its own driver in the driver folder" '[ "$(cat "$run/driver.txt")" = same ]'
check "its core executable started" 'grep -q "^commandline=.*-FirstRunAfterInstall True" "$run/lumarc.txt"'
check "its version, with build number 31" \
  'strings -el "$setup" | grep -qx "4\.1\.807\.31"'
[ $failed = 0 ] && echo "outside-project: the project's own installer installed its own payload"
exit $failed
