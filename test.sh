#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# OXEL_SANITIZE=address,undefined ./test.sh builds into build-sanitize/ instead.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${OXEL_SANITIZE:-}" ]; then
  export OXEL_BUILD_DIR="${OXEL_BUILD_DIR:-$root/build-sanitize}"
  export OXEL_BUILD_TYPE="${OXEL_BUILD_TYPE:-RelWithDebInfo}"
fi
"$root/scripts/setup.sh"
cd "${OXEL_BUILD_DIR:-$root/build}"
# A test without a limit of its own gets five minutes (a hang's end, not a speed
# check), longer in a sanitized build.
factor=$(cat time_factor 2>/dev/null || echo 1)
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout $((300 * factor))
