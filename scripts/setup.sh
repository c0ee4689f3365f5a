#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreeimage-dev
  liblua5.2-dev libluabind-dev libboost-dev
  libarchive-dev 7zip
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 xvfb xauth libpng-dev
  glslang-dev glslang-tools spirv-cross libspirv-cross-c-shared-dev libmojoshader-dev
  libfreetype-dev fonts-dejavu-core libfontconfig-dev fonts-liberation2
  clang libclang-rt-14-dev
  libstb-dev libmeshoptimizer-dev
  libembree-dev libtbb-dev
  apitrace
  linux-perf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
