#!/usr/bin/env bash
# test-win32.sh: builds the 32-bit Windows form in build-win32/ with mingw-w64
# (its dependencies from scripts/deps-mingw.sh) and runs every test and the
# demo under Wine, in a Wine prefix of its own. Needs scripts/setup.sh done.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-win32"
jobs="$(nproc)"

deps="$(bash "$root/scripts/deps-mingw.sh")"

# Test discovery at build time runs the programs under Wine already.
export WINEARCH=win32 WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
mkdir -p "$build"
wineboot -i >"$build/wineboot.log" 2>&1 </dev/null
# Stops this prefix's Wine server when we are done, so that no Wine process
# outlives the run holding its output open.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

bash "$root/scripts/build.sh" "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DSKF_MINGW_DEPS="$deps" -DSKF_BUILD_TESTS=ON -DSKF_BUILD_BENCH=OFF </dev/null

# Wine 8 now and then crashes at the exit of a test program that has passed:
# under Wine only, a failed test is run once more before it counts.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2 </dev/null

echo "== the exports of skf.dll"
i686-w64-mingw32-objdump -p "$build/bin/skf.dll" | grep -E '^\s+DLL Name:' | sort -u
echo "$(i686-w64-mingw32-objdump -p "$build/bin/skf.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -c '^\s*\[ *[0-9]') names exported"

echo "== the demo, with skf.dll and qz11api.dll in a folder of their own"
apart="$build/dlls-apart"
rm -rf "$apart" && mkdir -p "$apart"
cp "$build/bin/skf.dll" "$build/bin/qz11api.dll" "$apart/"
wine "$build/bin/skf_demo.exe" --library "$(winepath -w "$apart/skf.dll")" </dev/null
