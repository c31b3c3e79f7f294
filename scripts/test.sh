#!/usr/bin/env bash
# test.sh [FORM...]: sets up the machine, builds and runs every test of each
# form: native (x86-64 Linux, in build/), i386 (i386 Linux, in build-i386/)
# and win32 (32-bit Windows under Wine, in build-win32/). No FORM: all three.
# The tests are switched on whatever an earlier configure (the demo's, say)
# left in the cache, and a form in which ctest finds no test fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
forms=("$@")
[ "${#forms[@]}" -gt 0 ] || forms=(native i386 win32)
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

for form in "${forms[@]}"; do
  case "$form" in
    native)
      echo "== native (x86-64 Linux)"
      bash "$root/scripts/build.sh" "$root/build" -DSKF_BUILD_TESTS=ON
      ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"
      ;;
    i386)
      echo "== i386 Linux"
      bash "$root/scripts/build.sh" "$root/build-i386" -DSKF_BUILD_TESTS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake"
      ctest --test-dir "$root/build-i386" --output-on-failure --no-tests=error -j "$jobs"
      "$root/build-i386/bin/skf_demo"
      ;;
    win32)
      echo "== 32-bit Windows (under Wine)"
      bash "$root/scripts/test-win32.sh"
      ;;
    *)
      echo "test.sh: unknown form $form (native, i386, win32)" >&2
      exit 2
      ;;
  esac
done
