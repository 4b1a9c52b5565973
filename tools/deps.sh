#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent and quick when
# everything is already present. Nothing here names a package host: apt and npm use the
# machine's own configuration.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${MAROVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marovel}"
mkdir -p "$cache"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config ca-certificates
  qt6-base-dev qt6-base-private-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libglx-dev
  qt6-multimedia-dev qt6-websockets-dev qt6-shadertools-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools qt6-qpa-plugins
  # Qt's own texts (standard buttons, file dialogs) in the interface language.
  qt6-translations-l10n
  libopencv-dev nlohmann-json3-dev libglfw3-dev libstb-dev libepoxy-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libasound2-dev
  # Qt Multimedia's GStreamer backend builds its camera pipeline with videoconvert (base) and lists
  # and opens cameras through the V4L2 device provider and v4l2src, decoding MJPEG with jpegdec (good).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 mesa-utils
  fonts-wqy-zenhei
  libxtst6
  python3 python3-onnx python3-numpy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

missing=()
# A machine may carry its own git, node and npm (not from Debian); only bring ours where none is.
command -v git >/dev/null 2>&1 || missing+=(git)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the shared library from the npm package, the C/C++ headers from Debian's
# trixie package. Both land in the cache; nothing is installed system-wide.
ORT_VERSION=1.30.0
ort="$cache/onnxruntime-$ORT_VERSION"
if [ ! -f "$ort/lib/libonnxruntime.so.1" ] || [ ! -f "$ort/include/onnxruntime_cxx_api.h" ]; then
  rm -rf "$ort.tmp"; mkdir -p "$ort.tmp/lib" "$ort.tmp/include" "$ort.tmp/npm"
  (cd "$ort.tmp/npm" && npm pack --silent "onnxruntime-node@$ORT_VERSION" >/dev/null)
  tar -xzf "$ort.tmp"/npm/onnxruntime-node-*.tgz -C "$ort.tmp/npm"
  cp "$ort.tmp/npm/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ort.tmp/lib/"
  ln -sf libonnxruntime.so.1 "$ort.tmp/lib/libonnxruntime.so"

  # A private apt configuration for one suite, so the system's own sources stay untouched.
  apt_root="$ort.tmp/apt"
  mkdir -p "$apt_root/lists/partial" "$apt_root/archives/partial" "$apt_root/etc/preferences.d"
  # The first archive address that is not the security archive, from the deb822 files first.
  uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/{for(i=2;i<=NF;i++) if ($i !~ /security/) {print $i; exit}}' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "[deps] no Debian archive found in the apt sources" >&2; exit 1; }
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$apt_root/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_root/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
            -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache::Archives=$apt_root/archives"
            -o "Dir::Cache=$apt_root" -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$apt_root/etc/preferences.d"
            -o "APT::Get::List-Cleanup=0" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update -q
  (cd "$ort.tmp" && apt-get "${apt_opts[@]}" download libonnxruntime-dev)
  dpkg-deb -x "$ort.tmp"/libonnxruntime-dev_*.deb "$ort.tmp/deb"
  hdr=$(dirname "$(find "$ort.tmp/deb" -name onnxruntime_cxx_api.h | head -n1)")
  cp "$hdr"/*.h "$ort.tmp/include/"
  rm -rf "$ort.tmp/npm" "$ort.tmp/deb" "$apt_root" "$ort.tmp"/*.deb
  rm -rf "$ort"; mv "$ort.tmp" "$ort"
fi
echo "$ort" > "$cache/onnxruntime.path"

# The WebSocket client of the out-of-process plug-in check (tests/ipc/node), installed from its
# lock file into the cache; a changed lock file installs it afresh.
plugin_src="$here/../tests/ipc/node"
plugin_dest="$cache/ipc-plugin-check"
plugin_stamp="$plugin_dest/$(sha256sum "$plugin_src/package-lock.json" | cut -c1-16).stamp"
if [ ! -f "$plugin_stamp" ]; then
  rm -rf "$plugin_dest"; mkdir -p "$plugin_dest"
  cp "$plugin_src/package.json" "$plugin_src/package-lock.json" "$plugin_dest/"
  (cd "$plugin_dest" && npm ci --silent --no-audit --no-fund --cache "$cache/npm")
  touch "$plugin_stamp"
fi
echo "$plugin_dest/node_modules" > "$cache/ipc-plugin-check.path"
