#!/usr/bin/env bash
# Sets up the machine, builds, and runs the demo on the software token.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DSKF_BUILD_TESTS=OFF -DSKF_BUILD_BENCH=OFF
"$root/build/bin/skf_demo" "$@"
