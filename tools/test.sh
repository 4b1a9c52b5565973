#!/usr/bin/env bash
# Builds everything and runs every test. Starts its own Xvfb so that it works without a display.
# Extra arguments go to ctest (for example -L camera or -R Configer).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/build.sh"
build="${MAROVEL_BUILD_DIR:-$root/build}"

source "$root/tools/xvfb.sh"
marovel_start_xvfb
echo "[test] Xvfb on $DISPLAY"
export LIBGL_ALWAYS_SOFTWARE=1
ctest --test-dir "$build" -j "${MAROVEL_TEST_JOBS:-$(nproc)}" --output-on-failure --timeout 300 "$@"
