#!/usr/bin/env bash
# Redraws the packaging icons from icon.svg with Debian tools:
#   icon.png  512 by 512 (librsvg2-bin: rsvg-convert)
#   icon.ico  exactly one 32 by 32 image, 32 bits per pixel, BMP inside
#             (imagemagick: convert, icoutils: icotool)
#   icon.icns 512, 256, 128, 32 and 16 pixel images (icnsutils: png2icns)
# The build turns icon.ico into the default window icon.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 512 256 128 32 16; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$tmp/icon-$size.png"
  # Keep an RGBA PNG whatever colours the picture has.
  convert "$tmp/icon-$size.png" -define png:color-type=6 "PNG32:$tmp/rgba-$size.png"
done

cp "$tmp/rgba-512.png" icon.png
# --raw would keep PNG data inside the icon; without it icotool writes a BMP.
icotool -c -o icon.ico "$tmp/rgba-32.png"
png2icns icon.icns "$tmp/rgba-512.png" "$tmp/rgba-256.png" "$tmp/rgba-128.png" \
  "$tmp/rgba-32.png" "$tmp/rgba-16.png" >/dev/null

icotool -l icon.ico
