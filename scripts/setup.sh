#!/usr/bin/env bash
# Shared set-up for run.sh and test.sh: install missing Debian packages, then
# configure and build into $OXEL_BUILD_DIR (default build/):
#   setup.sh             everything (the tests too)
#   setup.sh TARGET...   only those targets and what they need
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config ccache
  libfox-1.6-dev libfreeimage-dev libfreeimageplus-dev lib3ds-dev libzip-dev zlib1g-dev
  libgl1-mesa-dev libglu1-mesa-dev libx11-dev xvfb xauth x11-apps x11-utils openbox imagemagick
  libgtest-dev libbenchmark-dev libssl-dev libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir="${OXEL_BUILD_DIR:-$root/build}"
build_type="${OXEL_BUILD_TYPE:-Release}"
sanitize="${OXEL_SANITIZE:-}"

# A fresh clone in another folder reuses this machine's compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" \
      -DOXEL_SANITIZE="$sanitize" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
