#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated receiver beside the
# program (so the port chooser offers live data without hardware) and starts
# the program. Extra arguments are passed to the demo receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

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
