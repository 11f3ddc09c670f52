#!/usr/bin/env bash
# Renders the robot scene into the committed pictures:
#   resources/images/robot.jpg                 640x427 baseline JPEG, the main window's picture
#   resources/images/icons/zuv-robot-<N>.png   the application icon, N = 16 32 48 64 128 256
# The build uses the committed files, so this is only needed after changing the scene.
set -euo pipefail

scene_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
images_dir=$(cd "$scene_dir/../images" && pwd)
icon_sizes=(16 32 48 64 128 256)

missing=()
command -v povray >/dev/null || missing+=(povray)
command -v convert >/dev/null || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    echo "render.sh: non posso generare le immagini perché mancano i programmi dei pacchetti ${missing[*]};" \
         "installali con: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

# POV-Ray's default I/O policy lets it write only below the current directory and /tmp.
work=$(mktemp -d /tmp/zuv-render.XXXXXX)
trap 'rm -rf "$work"' EXIT

render() { # output.png, then extra POV-Ray options
    local out=$1
    shift
    if ! (cd "$scene_dir" && povray +Irobot.pov +O"$out" -D +FN8 "$@") >"$work/povray.log" 2>&1; then
        tail -n 20 "$work/povray.log" >&2
        echo "render.sh: POV-Ray non è riuscito a rendere robot.pov (opzioni: $*);" \
             "il suo messaggio è qui sopra, correggi la scena e riprova" >&2
        exit 1
    fi
}

echo "render.sh: rendo la scena (circa due minuti)..." >&2
# Focal blur shoots many rays per pixel already, so no further antialiasing is asked for.
render "$work/scene.png" +W640 +H427
convert "$work/scene.png" -strip -colorspace sRGB -type TrueColor \
    -interlace none -sampling-factor 2x2,1x1,1x1 -quality 90 "$images_dir/robot.jpg"

echo "render.sh: rendo l'icona..." >&2
# The icon is the robot alone on a transparent background, cropped square with a small margin.
render "$work/icon.png" +W768 +H768 +UA +A0.1 +AM2 +R2 Declare=Icon=1 Declare=Fast=1
convert "$work/icon.png" -trim +repage "$work/icon-trim.png"
side=$(convert "$work/icon-trim.png" -format '%[fx:round(max(w,h)*1.06)]' info:)
convert "$work/icon-trim.png" -gravity center -background none -extent "${side}x${side}" "$work/icon-square.png"

mkdir -p "$images_dir/icons"
for n in "${icon_sizes[@]}"; do
    convert "$work/icon-square.png" -filter Lanczos -resize "${n}x${n}" -strip \
        -define png:compression-level=9 "PNG32:$images_dir/icons/zuv-robot-$n.png"
done

echo "render.sh: fatto: $images_dir/robot.jpg e $images_dir/icons/zuv-robot-{$(IFS=,; echo "${icon_sizes[*]}")}.png" >&2
