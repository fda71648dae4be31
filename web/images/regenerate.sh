#!/usr/bin/env bash
# Redraws the page's images from the drawings in this folder:
#   src/logo.webp     4639x720, lossy colour with a losslessly compressed alpha channel
#   src/favicon.webp  240x240, lossless with alpha
# Needs Debian's librsvg2-bin (rsvg-convert) and webp (cwebp, webpinfo).
set -euo pipefail
cd "$(dirname "$0")"
out=../../src
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert -w 4639 -h 720 logo.svg -o "$tmp/logo.png"
rsvg-convert -w 240 -h 240 mark.svg -o "$tmp/favicon.png"

cwebp -quiet -q 90 -m 6 -alpha_q 100 -alpha_filter best "$tmp/logo.png" -o "$out/logo.webp"
cwebp -quiet -lossless -exact -z 9 "$tmp/favicon.png" -o "$out/favicon.webp"

webpinfo -quiet "$out/logo.webp" "$out/favicon.webp"
ls -l "$out/logo.webp" "$out/favicon.webp"
