#!/bin/sh
# The video tool from the command line: make_media writes the fixtures, `video info` must
# report their facts and `video frame` must write the right frames, upright when asked.
# Usage: video_cli.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_media="$build/tools/make_media"
video="$build/tools/video"

fail() { echo "video_cli: $*" >&2; exit 1; }
# expect TEXT LINE: the text holds the line exactly.
expect() { echo "$1" | grep -qxF "$2" || fail "expected \"$2\" in: $1"; }
# pixel PNG X Y: the picture's "R G B" at (X, Y), read back with ffmpeg.
pixel() {
  ffmpeg -v error -i "$1" -vf "crop=1:1:$2:$3" -f rawvideo -pix_fmt rgb24 - | od -An -tu1 |
    awk '{ print $1, $2, $3 }'
}
# size PNG: "WxH".
size() { ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$1"; }
red() { echo "$1" | awk '{ exit !($1 > 150 && $2 < 90 && $3 < 90) }'; }

"$make_media" "$scratch/plain.mp4" --size 640x360 --duration 2 --fps 30 --tone 440 >/dev/null
info=$("$video" info "$scratch/plain.mp4")
expect "$info" "track 1 video h264 duration 2.000 s size 640x360 transform [1 0 0 1 0 0] rate 30.000 fps"
expect "$info" "track 2 audio aac duration 2.000 s channels 2 rate 44100 Hz"

"$make_media" "$scratch/portrait.mov" --size 1920x1080 --duration 1 --transform rotate90 \
  --no-audio >/dev/null
info=$("$video" info "$scratch/portrait.mov")
expect "$info" "track 1 video h264 duration 1.000 s size 1920x1080 transform [0 1 -1 0 1080 0] rate 30.000 fps"
"$video" frame "$scratch/portrait.mov" 0.5 -o "$scratch/upright.png" --upright >/dev/null
[ "$(size "$scratch/upright.png")" = 1080x1920 ] || fail "upright frame is $(size "$scratch/upright.png")"
# The stored frame's red top-left block, turned a quarter clockwise, shows top-right.
red "$(pixel "$scratch/upright.png" 1000 100)" || fail "upright: no red block top-right"
red "$(pixel "$scratch/upright.png" 100 100)" && fail "upright: red block top-left"
"$video" frame "$scratch/portrait.mov" 0.5 -o "$scratch/stored.png" >/dev/null
[ "$(size "$scratch/stored.png")" = 1920x1080 ] || fail "stored frame is $(size "$scratch/stored.png")"
red "$(pixel "$scratch/stored.png" 100 100)" || fail "stored: no red block top-left"

# A variable-rate clip reports its average rate, not the 60 its frame spacing suggests.
"$make_media" "$scratch/vfr.mp4" --vfr --duration 4 --no-audio >/dev/null
"$video" info "$scratch/vfr.mp4" | grep -q "rate 3[0-5]\.[0-9]* fps" || fail "vfr: not about 32 fps"
"$make_media" "$scratch/fast.mp4" --fps 240 --duration 1 --no-audio >/dev/null
"$video" info "$scratch/fast.mp4" | grep -q "rate 240.000 fps" || fail "fast: not 240 fps"

"$make_media" "$scratch/sound.mp4" --audio-only --sample-rate 48000 --channels 1 >/dev/null
info=$("$video" info "$scratch/sound.mp4")
expect "$info" "track 1 audio aac duration 2.000 s channels 1 rate 48000 Hz"

# Refusals: a clear message and status 1, no picture written.
if "$video" frame "$scratch/sound.mp4" 1 -o "$scratch/none.png" 2>"$scratch/err"; then fail "sound gave a frame"; fi
grep -q "no video" "$scratch/err" || fail "sound: unclear message: $(cat "$scratch/err")"
if "$video" frame "$scratch/plain.mp4" 5 -o "$scratch/none.png" 2>"$scratch/err"; then fail "past the end gave a frame"; fi
grep -q "lasts" "$scratch/err" || fail "past the end: unclear message: $(cat "$scratch/err")"
[ ! -e "$scratch/none.png" ] || fail "a refused frame left a file"
if "$video" info "http://127.0.0.1:9/clip.mp4" 2>"$scratch/err"; then fail "a URL was read"; fi
grep -q "not a local file" "$scratch/err" || fail "URL: unclear message: $(cat "$scratch/err")"

echo "video_cli: all good"
