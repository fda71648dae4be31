#!/usr/bin/env bash
# Makes a fresh, private Wine prefix for one test run: wine-prefix.sh FOLDER
# (Mono and Gecko are not wanted: nothing here needs them, and there is no
# download.)
set -euo pipefail
prefix=$1
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
wineboot -i
wineserver -w
test -f "$prefix/system.reg"
