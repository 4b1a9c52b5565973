#!/usr/bin/env bash
# Builds the application and starts it. Without a display it runs under a private Xvfb; without
# a camera device it runs on the simulated camera.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/build.sh"
build="${MAROVEL_BUILD_DIR:-$root/build}"

if ! ls /dev/video* >/dev/null 2>&1 && [ -z "${MAROVEL_SIMULATED_CAMERA:-}" ]; then
  echo "[run] no camera device found: using the simulated camera (MAROVEL_SIMULATED_CAMERA=1)"
  export MAROVEL_SIMULATED_CAMERA=1
fi
if [ -z "${DISPLAY:-}" ]; then
  source "$root/tools/xvfb.sh"
  marovel_start_xvfb
  echo "[run] no display: running under Xvfb on $DISPLAY (a screenshot: xwd -root -display $DISPLAY, from Debian's x11-apps)"
fi
exec_status=0
"$build/bin/marovel" "$@" || exec_status=$?
exit $exec_status
