#!/usr/bin/env bash
# Draws the interface's remaining images into the folder given (the build calls this; nothing
# here is committed): the logos, the default profile picture and the landing page's typist.
# Needs ImageMagick. Dates are left out of the PNGs so that equal drawings give equal bytes.
set -euo pipefail
out=${1:?usage: make-build-images.sh <output folder>}
here=$(cd "$(dirname "$0")" && pwd)
mark="$here/public/assets/Pen Swirl final 2000.png"
mkdir -p "$out"
png=(-strip -define png:exclude-chunks=date,time -depth 8)

# The mark, small, for the menu and for 100-pixel places.
convert "$mark" -resize 100x100 "${png[@]}" "$out/QV Final 100.png"
convert "$mark" -resize 256x256 "${png[@]}" "$out/QV Primary Final_icon.png"

# The primary logo: the mark's drawing beside the product name.
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1400 512" width="1400" height="512">'
  sed -n '/<path\|<g\|<\/g>\|<circle/p' "$here/public/assets/qv_icon.svg"
  echo '  <text x="560" y="330" font-family="Iowan Old Style, Palatino Linotype, Palatino, Georgia, serif" font-size="220" fill="#ffeed5">Quorvel</text>'
  echo '</svg>'
} > "$out/QV Primary Final.svg"

# Default profile picture: a head and shoulders on a muted disc.
convert -size 512x512 xc:none \
  -fill '#3a3226' -draw 'circle 256,256 256,2' \
  -fill '#a8997f' -draw 'circle 256,206 256,112' \
  -draw 'ellipse 256,452 170,130 180,360' \
  -alpha set -channel A -fx 'hypot(i-256,j-256) <= 254 ? a : 0' +channel \
  "${png[@]}" "$out/default_profile.png"

# Hands at the typewriter: a warm desk scene drawn in ImageMagick's vector language.
typist=$(

  cat <<'MVG'
viewbox 0 0 1600 800
push graphic-context
  fill '#1a140a' rectangle 0,0 1600,800
  fill '#2a1f10' rectangle 0,560 1600,800
  fill '#f3e6c8' stroke '#d9c7a0' stroke-width 3
  path 'M560,40 L1040,40 L1060,330 L540,330 Z'
  stroke '#7a6a4f' stroke-width 6 stroke-linecap round
MVG
  for y in 90 130 170 210 250; do
    echo "  line 610,$y $((960 - (y % 70))),$y"
  done
  cat <<'MVG'
pop graphic-context
push graphic-context
  fill '#3b2c16' stroke '#120d06' stroke-width 4
  roundrectangle 380,300 1220,420 30,30
  fill '#241b0d'
  path 'M300,420 L1300,420 L1380,640 L220,640 Z'
  fill '#eba92a' stroke none
  rectangle 380,318 1220,330
pop graphic-context
push graphic-context
  fill '#d8c6a3' stroke '#120d06' stroke-width 3
MVG
  rows=("470 14 330 70" "530 13 360 70" "590 12 390 70")
  for row in "${rows[@]}"; do
    read -r y count x0 step <<<"$row"
    for ((k = 0; k < count; k++)); do
      x=$((x0 + k * step))
      echo "  circle $x,$y $((x + 22)),$y"
    done
  done
  cat <<'MVG'
pop graphic-context
push graphic-context
  fill '#c98f62' stroke '#6b4226' stroke-width 4
  ellipse 560,700 150,95 0,360
  ellipse 1040,700 150,95 0,360
  stroke-linecap round stroke '#c98f62' stroke-width 44
  line 450,660 420,560
  line 510,640 500,530
  line 575,640 580,525
  line 640,655 660,560
  line 1150,660 1180,560
  line 1090,640 1100,530
  line 1025,640 1020,525
  line 960,655 940,560
pop graphic-context
MVG
)
convert -size 1600x800 xc:'#1a140a' -draw "$typist" -quality 85 -strip "$out/typist.jpg"
