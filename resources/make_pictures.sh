#!/bin/sh
# Regenerates background.jpg (1000 x 640: ember sky over dark peaks) and icon.png with
# ImageMagick. The results are committed; the build only embeds them.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1000x640 -seed 7 plasma:fractal -blur 0x6 -colorspace Gray -normalize \
  \( +clone -fill '#ff7a1a' -colorize 100 \) -compose multiply -composite -modulate 60 "$tmp/clouds.png"
convert -size 1000x640 gradient:'#2a1208'-'#060302' "$tmp/sky.png"
convert "$tmp/sky.png" "$tmp/clouds.png" -compose screen -define compose:args=35 -composite "$tmp/base.png"
convert -size 600x600 radial-gradient:'rgba(255,170,80,0.85)'-'rgba(0,0,0,0)' "$tmp/glow.png"
convert "$tmp/base.png" "$tmp/glow.png" -geometry +420-120 -compose screen -composite "$tmp/base2.png"

embers=$(python3 -c "
import random
random.seed(3)
out = []
for i in range(90):
    x = random.randint(0, 1000); y = random.randint(200, 640); r = random.choice([1, 1, 1, 2, 2, 3])
    a = random.uniform(0.35, 0.9)
    out.append(\"-fill 'rgba(255,%d,60,%.2f)' -draw 'circle %d,%d %d,%d'\" % (random.randint(110, 170), a, x, y, x + r, y))
print(' '.join(out))
")

convert "$tmp/base2.png" -fill '#0b0604' \
  -draw "polygon 0,640 0,430 90,380 160,410 250,330 330,390 400,350 470,280 520,310 560,270 640,360 720,320 800,380 880,340 1000,400 1000,640" \
  -fill '#040201' \
  -draw "polygon 0,640 0,520 120,470 200,500 300,450 420,520 520,470 600,500 700,440 760,470 820,430 900,490 1000,460 1000,640" \
  -fill '#020100' -draw "polygon 600,640 610,300 618,280 626,300 636,640" \
  -draw "polygon 590,330 646,330 640,320 596,320" \
  \( -size 1000x640 radial-gradient:none-black -level 30%,100% \) -compose multiply -composite \
  -quality 88 -sampling-factor 4:2:0 -strip "$tmp/background.jpg"
eval "convert \"$tmp/background.jpg\" $embers -quality 88 -strip background.jpg"

convert -size 256x256 xc:none -fill '#140a06' -stroke '#ff8c28' -strokewidth 10 \
  -draw "roundrectangle 8,8 248,248 48,48" -stroke none -fill '#ff9e40' -font DejaVu-Sans-Bold \
  -pointsize 150 -gravity center -annotate +0+6 'Z' -depth 8 -strip icon.png
