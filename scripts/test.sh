#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# cross-builds the Windows program and runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
# The test suites are built even where scripts/run.sh configured the build
# without them.
bash scripts/build.sh -DVELMORA_BUILD_TESTS=ON
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 900

cd "$root"
VELMORA_DEPS_INSTALLED=1 bash scripts/build-windows.sh
ctest --test-dir "${WINDOWS_BUILD_DIR:-build-windows}" --output-on-failure --timeout 900
