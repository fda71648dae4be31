#!/usr/bin/env bash
# Runs a command against the test run's Wine prefix and stops that prefix's
# Wine server afterwards, so the next test starts on its own display:
#   wine-run.sh PREFIX COMMAND [ARGS...]
# The command's exit status is passed on.
set -uo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
shift
"$@"
status=$?
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
exit "$status"
