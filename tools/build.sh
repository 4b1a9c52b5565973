#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $MAROVEL_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/deps.sh"

cache="${MAROVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marovel}"
export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
export CCACHE_BASEDIR="$root"      # a new clone in another folder still hits the cache
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

build="${MAROVEL_BUILD_DIR:-$root/build}"
jobs="${MAROVEL_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${MAROVEL_BUILD_TYPE:-Release}" ${MAROVEL_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
