#!/usr/bin/env bash
# Runs a command on a private virtual X display: with-xvfb.sh CMD [ARGS...]
# -noreset: a helper that connects and leaves (the accessibility bus
# launcher does) must not reset the server under a client that is starting.
set -euo pipefail
fdfile=$(mktemp)
Xvfb -displayfd 5 -screen 0 ${XVFB_SCREEN:-1600x1000}x24 -nolisten tcp -noreset 5>"$fdfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$fdfile"' EXIT
for _ in $(seq 1 100); do
  [ -s "$fdfile" ] && break
  sleep 0.1
done
[ -s "$fdfile" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
"$@"
