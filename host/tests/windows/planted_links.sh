#!/usr/bin/env bash
# Runs the Windows tests' planted-link case against Unix links, which Wine
# shows to the program as plain files: planted_links.sh VELMORA_WINDOWS_TESTS_EXE
# (with WINEPREFIX set, as wine-run.sh does). In C:\planted-links, chosen\
# holds linked-epochs.csv -> outside\kept.csv and a dangling
# linked-track.gpx -> outside\new.csv.
set -euo pipefail
folder=$WINEPREFIX/drive_c/planted-links
rm -rf "$folder"
mkdir -p "$folder/chosen" "$folder/outside"
printf kept > "$folder/outside/kept.csv"
ln -s ../outside/kept.csv "$folder/chosen/linked-epochs.csv"
ln -s ../outside/new.csv "$folder/chosen/linked-track.gpx"
status=0
VELMORA_PLANTED_LINKS='C:\planted-links' wine "$1" \
  --gtest_filter=SaveSiteReport.ALinkPlantedInTheFolderIsNotWrittenThrough || status=$?
# The report was written up to the link at least, and the links were
# replaced or left as they were, never followed.
[ -f "$folder/chosen/linked.html" ] || { echo "no report was written"; status=1; }
[ "$(cat "$folder/outside/kept.csv")" = kept ] || { echo "outside/kept.csv was written through its link"; status=1; }
[ ! -e "$folder/outside/new.csv" ] || { echo "outside/new.csv was made through its link"; status=1; }
rm -rf "$folder"
exit "$status"
