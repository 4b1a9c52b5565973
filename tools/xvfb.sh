#!/usr/bin/env bash
# Sourced: starts a private Xvfb on a free display (1920x1200, 24 bits), exports DISPLAY and
# stops the server when the sourcing shell exits.
marovel_start_xvfb() {
  local fifo dir
  dir="$(mktemp -d)"
  MAROVEL_XVFB_DIR="$dir"
  fifo="$dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset +extension GLX 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  MAROVEL_XVFB_PID=$!
  local num
  read -r -t 30 num <"$fifo" || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$num"
  trap 'kill "$MAROVEL_XVFB_PID" 2>/dev/null || true; rm -rf "$MAROVEL_XVFB_DIR"' EXIT
}
