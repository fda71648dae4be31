#!/usr/bin/env bash
# Builds the Windows program on Debian: installs what is missing, builds the
# build-time tools natively (into ${BUILD_DIR:-build}), cross-builds with
# MinGW-w64 into ${WINDOWS_BUILD_DIR:-build-windows} (the WebView2 SDK is
# restored there by dotnet) and leaves
# build-windows/velmora-gps-<version>-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VELMORA_DEPS_INSTALLED:-}" = 1 ] || bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target velmora_pack_assets velmora_ico_to_rgba

cmake -S . -B "$WINDOWS_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=host/windows/mingw-toolchain.cmake \
  -DVELMORA_HOST_TOOLS_DIR="$PWD/$BUILD_DIR/host"
cmake --build "$WINDOWS_BUILD_DIR" -j "$(nproc)"
ls "$WINDOWS_BUILD_DIR"/velmora-gps-*-windows-x64.zip
