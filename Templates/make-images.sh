#!/usr/bin/env bash
# Makes the window's four images in this folder: the two backgrounds (602x322, so that an image
# centred on (301, 161) covers the whole 600x300 window), the Start button and the refresh icon.
# Needs ImageMagick (convert) and fonts-liberation. Run from anywhere; overwrites the PNGs.
set -euo pipefail
cd "$(dirname "$0")"

fonts=/usr/share/fonts/truetype/liberation
regular=$fonts/LiberationSans-Regular.ttf
bold=$fonts/LiberationSans-Bold.ttf
for f in "$regular" "$bold"; do
    [ -r "$f" ] || { echo "missing font $f (install fonts-liberation)" >&2; exit 1; }
done

ink='#1d2b3a'      # dark text on white
panel='#1f3b57'    # the right-hand panel; the white message text is drawn on it
accent='#2e86c1'
muted='#5d6d7e'

# Common base: white left side, dark panel on the right (x >= 290), a thin accent rule.
base() {
    convert -size 602x322 xc:white \
        -fill "$panel" -draw "rectangle 290,0 601,321" \
        -fill "$accent" -draw "rectangle 290,0 293,321" "$@"
}

# Sign-in screen: title, the three field labels just above the fields (e-mail field at y 117,
# password at 166, port menu at 215, all at x 30..245) and a thin frame around each field.
base \
    -font "$bold" -fill "$ink" -pointsize 26 -annotate +30+48 'Tarvik.IoT' \
    -font "$regular" -fill "$muted" -pointsize 13 -annotate +30+72 'Entre com sua conta / Sign in' \
    -fill "$ink" -pointsize 13 \
    -annotate +30+112 'E-mail' \
    -annotate +30+161 'Senha / Password' \
    -annotate +30+210 'Porta / Port' \
    -fill none -stroke '#aab7c4' -strokewidth 1 \
    -draw "rectangle 29,116 245,137" \
    -draw "rectangle 29,165 245,186" \
    -draw "rectangle 29,214 245,235" \
    -stroke none -fill white -font "$bold" -pointsize 22 -annotate +318+60 'Ponte IoT' \
    -font "$regular" -fill '#d6e4f0' -pointsize 13 \
    -annotate +318+92 'Banco de dados na nuvem' \
    -annotate +318+112 '<-> placa pela porta serial' \
    -annotate +318+144 'Cloud database' \
    -annotate +318+164 '<-> board on the serial port' \
    -strip -depth 8 background_login.png

# Running screen: the title and the panel; the window draws the relay's live status on the left
# (x 24..286, y 64..290) and the close button sits at (300, 254) on the panel.
base \
    -font "$bold" -fill "$ink" -pointsize 26 -annotate +30+48 'Tarvik.IoT' \
    -fill '#e3e9ef' -draw "rectangle 30,60 270,60" \
    -fill white -font "$bold" -pointsize 22 -annotate +318+60 'Ponte IoT' \
    -font "$regular" -fill '#d6e4f0' -pointsize 13 \
    -annotate +318+92 'Feche para encerrar' \
    -annotate +318+112 'Close to stop' \
    -strip -depth 8 background_limpo.png

# Start button, 95x34.
convert -size 95x34 xc:none \
    -fill "$accent" -draw "roundrectangle 0,0 94,33 7,7" \
    -font "$bold" -fill white -pointsize 15 -gravity center -annotate +0+0 'Start' \
    -strip -depth 8 img0.png

# Refresh icon, 32x32: an open circular arrow.
convert -size 32x32 xc:none \
    -fill none -stroke "$accent" -strokewidth 3 -draw "arc 6,6 26,26 -30,250" \
    -stroke none -fill "$accent" -draw "polygon 21,3 30,10 20,14" \
    -strip -depth 8 refresh-button.png

echo "made background_login.png background_limpo.png img0.png refresh-button.png"
