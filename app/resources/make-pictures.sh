#!/usr/bin/env bash
# Draws the interface pictures of the main window with ImageMagick. The PNGs are kept in
# the repository; run this only to change the artwork. The pixel sizes are fixed: the
# layout of the main page places each picture in a box made for it.
set -euo pipefail
cd "$(dirname "$0")"

frame='#3c3c3c'
body='#5a5a5a'
face='#8c8c8c'
accent='#a56161'

# The computer, left of the chain: a monitor on a stand (200 x 141).
convert -size 200x141 xc:none \
    -fill "$frame" -draw "roundrectangle 22,4 177,108 8,8" \
    -fill '#6f8fa8' -draw "rectangle 31,12 168,98" \
    -fill '#88a9c2' -draw "polygon 31,12 120,12 31,80" \
    -fill "$body" -draw "polygon 88,108 112,108 118,128 82,128" \
    -fill "$frame" -draw "roundrectangle 56,126 144,136 4,4" \
    -fill "$accent" -draw "circle 100,103 102,103" \
    PNG32:computer.png

# The controller: an upright box with a volume knob and status lights (100 x 135).
convert -size 100x135 xc:none \
    -fill "$frame" -draw "roundrectangle 14,6 86,130 8,8" \
    -fill "$body" -draw "roundrectangle 20,12 80,124 5,5" \
    -fill '#2a2a2a' -draw "circle 50,52 50,30" \
    -fill "$face" -draw "circle 50,52 50,36" \
    -stroke '#2a2a2a' -strokewidth 3 -draw "line 50,52 50,39" -stroke none \
    -fill "$accent" -draw "circle 36,96 36,92" \
    -fill '#6fbf73' -draw "circle 50,96 50,92" \
    -fill "$face" -draw "circle 64,96 64,92" \
    -fill "$frame" -draw "rectangle 30,110 70,114" \
    PNG32:controller.png

# One speaker cabinet with tweeter and woofer at x, y; appends its drawing to chainDrawing.
chainDrawing=()
speaker() {
    local x=$1 y=$2 cx=$(($1 + 60))
    chainDrawing+=(
        -fill "$frame" -draw "roundrectangle $x,$y $((x + 120)),$((y + 250)) 10,10"
        -fill "$body" -draw "roundrectangle $((x + 8)),$((y + 8)) $((x + 112)),$((y + 242)) 6,6"
        -fill '#2a2a2a' -draw "circle $cx,$((y + 55)) $cx,$((y + 30))"
        -fill "$face" -draw "circle $cx,$((y + 55)) $cx,$((y + 40))"
        -fill '#2a2a2a' -draw "circle $cx,$((y + 160)) $cx,$((y + 112))"
        -fill "$face" -draw "circle $cx,$((y + 160)) $cx,$((y + 124))"
        -fill '#2a2a2a' -draw "circle $cx,$((y + 160)) $cx,$((y + 146))"
        -fill "$accent" -draw "circle $cx,$((y + 226)) $cx,$((y + 222))"
    )
}

# The chain of speakers: three cabinets, the middle one behind, joined by the bus cable (336 x 309).
speaker 108 20
speaker 6 40
speaker 210 40
convert -size 336x309 xc:none \
    -stroke "$frame" -strokewidth 4 -fill none \
    -draw "path 'M 66,290 C 66,306 168,306 168,270'" \
    -draw "path 'M 168,270 C 168,306 270,306 270,290'" -stroke none \
    "${chainDrawing[@]}" \
    PNG32:speakerChain.png

# The header strip across the top of the main page (600 x 16).
convert -size 600x13 gradient:'#2a2a2a-#555555' \
    \( -size 600x3 xc:"$accent" \) -append \
    +repage PNG32:header.png

# The About button: an information sign in a ring (599 x 558).
convert -size 599x558 xc:none \
    -fill "$frame" -draw "circle 299,279 299,16" \
    -fill '#d3d3d3' -draw "circle 299,279 299,56" \
    -fill "$frame" -draw "circle 299,160 299,122" \
    -fill "$frame" -draw "roundrectangle 265,228 333,448 18,18" \
    -fill "$frame" -draw "rectangle 235,228 333,262" \
    -fill "$frame" -draw "rectangle 235,420 363,452" \
    PNG32:aboutButton.png

identify computer.png controller.png speakerChain.png header.png aboutButton.png
