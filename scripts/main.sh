#!/usr/bin/env bash
# The main job: installs what is missing, builds every target (Linux release with the tools and
# benchmarks, 64-bit and 32-bit Windows, each with VardenoSetup.exe made from the sample
# payload), runs the 64-bit installer under wine64 as a user would and shows what happened,
# and reports the decoder's and the packer's figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
work=$root/build/main-job

scripts/deps.sh
for preset in linux-release win64 win32; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done

echo "=== VardenoSetup.exe"
for preset in win32 win64; do
  echo "$preset: $(stat -c %s "build/$preset/installer/VardenoSetup.exe") bytes with the packed" \
       "sample payload; the installer itself (VardenoSetupExample.exe, a one-file payload):" \
       "$(stat -c %s "build/$preset/installer/VardenoSetupExample.exe") bytes"
done
scripts/check-imports.sh i686-w64-mingw32-objdump build/win32/installer/VardenoSetup.exe
echo "=== VardenoSetup.exe under wine64: a clean installation, the log viewer listening"
scripts/setup-run.sh --build build/win64 --out "$work/setup-run"

echo "=== sample payload"
rm -rf "$work/sample" "$work/packed" "$work/pack-vs-xz"
build/linux-release/tools/vardeno-sample-payload "$work/sample"
echo "=== packing the sample payload"
build/linux-release/tools/vardeno-pack "$work/sample/install.txt" "$work/sample/payload" "$work/packed"

echo "=== payload decoding throughput"
build/linux-release/bench/lzma_decode_bench
echo "=== sample payload extraction against its floor"
build/linux-release/bench/extraction_bench
echo "=== packer against xz"
bench/pack_vs_xz.sh build/linux-release "$work/pack-vs-xz"
