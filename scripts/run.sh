#!/usr/bin/env bash
# Installs what building and running need (not the test suites' packages),
# builds the program, the simulated receiver and the page, starts the
# simulated receiver beside the program (so the port chooser offers live data
# without hardware) and starts the program. Extra arguments are passed to the
# demo receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target velmora-gps velmora-demo-receiver

demo_pid=""
if [ -x "$BUILD_DIR/bin/velmora-demo-receiver" ]; then
  "$BUILD_DIR/bin/velmora-demo-receiver" "$@" &
  demo_pid=$!
fi
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting on a virtual X display (Xvfb)." >&2
  scripts/with-xvfb.sh "$BUILD_DIR/bin/velmora-gps"
else
  "$BUILD_DIR/bin/velmora-gps"
fi
