#!/usr/bin/env bash
# Regenerates the pen-swirl mark, the logo and the window icons from the drawing below.
# Needs ImageMagick; the outputs are committed, so builds never run this.
set -euo pipefail
cd "$(dirname "$0")"

# A gold Archimedean swirl ending in a pen nib, on a transparent square of 512 units.
swirl=$(awk 'BEGIN {
  pi = 3.14159265; cx = 236; cy = 268; d = "";
  for (i = 0; i <= 220; i++) {
    t = i / 220 * 3.1 * 2 * pi; r = 6 + 9 * t;
    x = cx + r * cos(t); y = cy - r * sin(t) * 0.92;
    d = d sprintf("%s%.1f,%.1f ", (i ? "L" : "M"), x, y);
  }
  print d }')
cat > public/assets/qv_icon.svg <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512">
  <path d="$swirl" fill="none" stroke="#eba92a" stroke-width="22" stroke-linecap="round" stroke-linejoin="round"/>
  <g transform="translate(398 128) rotate(35)">
    <path d="M0,-70 C26,-40 30,0 16,40 L0,78 L-16,40 C-30,0 -26,-40 0,-70 Z" fill="#ffeed5"/>
    <path d="M0,-20 L0,70" stroke="#1a140a" stroke-width="5" stroke-linecap="round"/>
    <circle cx="0" cy="-22" r="8" fill="#1a140a"/>
  </g>
</svg>
SVG

# The same drawing in ImageMagick's vector language (this ImageMagick has no SVG reader).
cat > /tmp/qv-mark.mvg <<MVG
viewbox 0 0 512 512
push graphic-context
  fill none stroke #eba92a stroke-width 22 stroke-linecap round stroke-linejoin round
  path '$swirl'
pop graphic-context
push graphic-context
  translate 398,128 rotate 35
  fill #ffeed5 stroke none
  path 'M0,-70 C26,-40 30,0 16,40 L0,78 L-16,40 C-30,0 -26,-40 0,-70 Z'
  stroke #1a140a stroke-width 5 stroke-linecap round fill none
  line 0,-20 0,70
  fill #1a140a stroke none
  circle 0,-22 8,-22
pop graphic-context
MVG
mvg=$(cat /tmp/qv-mark.mvg)
convert -size 1024x1024 xc:none -draw "scale 2,2 $mvg" -resize 512x512 -depth 8 "public/assets/Pen Swirl final 2000.png"
rm -f /tmp/qv-mark.mvg
for s in 32 128 256; do
  convert "public/assets/Pen Swirl final 2000.png" -resize ${s}x${s} -depth 8 "icons/$s.tmp.png"
done
mv icons/32.tmp.png icons/32x32.png
mv icons/128.tmp.png icons/128x128.png
mv icons/256.tmp.png icons/128x128@2x.png
convert icons/32x32.png -define icon:auto-resize=256,64,48,32,24,16 icons/icon.ico
# The window icon as raw 32 x 32 RGBA (4,096 bytes), embedded into the host.
convert icons/32x32.png -depth 8 rgba:icons/32x32.rgba
convert icons/32x32.png -define icon:auto-resize=32,16 public/favicon.ico
