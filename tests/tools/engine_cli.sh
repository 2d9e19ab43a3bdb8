#!/bin/sh
# The effects engine from the command line: `video crop` exports a key-framed crop of
# make_media's portrait clips (checked with ffprobe: container, codec, profile, pixel format,
# rate, size, duration, frame count, sound only when the source has it, the index first) and
# `video grab` writes the still the editor shows, upright.
# Usage: engine_cli.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_media="$build/tools/make_media"
video="$build/tools/video"

fail() { echo "engine_cli: $*" >&2; exit 1; }
# probe FILE STREAM ENTRY: one value of the first stream of that kind (v or a).
probe() {
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" |
    head -n 1
}
expect_probe() {
  got=$(probe "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: $3 is \"$got\", not \"$4\""
}
# pixel PNG X Y: the picture's "R G B" at (X, Y), read back with ffmpeg.
pixel() {
  ffmpeg -v error -i "$1" -vf "crop=1:1:$2:$3" -f rawvideo -pix_fmt rgb24 - | od -An -tu1 |
    awk '{ print $1, $2, $3 }'
}
red() { echo "$1" | awk '{ exit !($1 > 150 && $2 < 90 && $3 < 90) }'; }
# top_level_boxes FILE: the MP4's top-level box types in file order.
top_level_boxes() {
  file_size=$(wc -c <"$1")
  offset=0
  while [ "$offset" -lt "$file_size" ]; do
    set -- "$1" $(od -An -tu1 -j "$offset" -N 8 "$1")
    size=$(( ($2 << 24) + ($3 << 16) + ($4 << 8) + $5 ))
    printf '%s ' "$(printf "\\$(printf %o "$6")\\$(printf %o "$7")\\$(printf %o "$8")\\$(printf %o "$9")")"
    [ "$size" -ge 8 ] || break
    offset=$((offset + size))
  done
}

# A phone held upright: stored 640x360, shown 360x640; with sound, and without.
"$make_media" "$scratch/portrait.mov" --size 640x360 --duration 2 --fps 30 --transform rotate90 \
  --tone 440 >/dev/null
"$make_media" "$scratch/silent.mov" --size 640x360 --duration 2 --fps 30 --transform rotate90 \
  --no-audio >/dev/null

# The first key's size, floored to whole blocks of 4, is the output's: 201.5 x 303.7 -> 200 x 300.
keys="0,20,40,201.5,303.7;1,100,300,220,320;1.5,200,340,250,300"
"$video" crop "$scratch/portrait.mov" "$keys" -o "$scratch/crop.mp4" >/dev/null
out="$scratch/crop.mp4"
ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$out" | grep -q mp4 ||
  fail "not an MP4"
expect_probe "$out" v codec_name h264
expect_probe "$out" v profile High
expect_probe "$out" v pix_fmt yuv420p
expect_probe "$out" v r_frame_rate 30/1
expect_probe "$out" v width 200
expect_probe "$out" v height 300
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
  -of default=nw=1:nk=1 "$out")
[ "$frames" = 60 ] || fail "$frames frames, not 60"
duration=$(probe "$out" v duration)
awk -v d="$duration" 'BEGIN { exit !(d > 2 - 1/30 && d < 2 + 1/30) }' ||
  fail "video lasts $duration s, not 2 s within a frame"
expect_probe "$out" a codec_name aac
boxes=$(top_level_boxes "$out")
case "$boxes" in
  *moov*mdat*) ;;
  *) fail "the index is not ahead of the media: $boxes" ;;
esac

# Without sound in the source, no sound in the crop; an existing file is replaced.
echo "an older export" >"$scratch/silent.mp4"
"$video" crop "$scratch/silent.mov" "0,0,0,360,640" -o "$scratch/silent.mp4" >/dev/null
expect_probe "$scratch/silent.mp4" v width 360
[ -z "$(probe "$scratch/silent.mp4" a codec_name)" ] || fail "a silent source gave sound"

# The still the editor shows: the whole upright picture, the stored frame's red top-left block
# now at the top right; and a crop at the size of its first key.
"$video" grab "$scratch/portrait.mov" "0,0,0,360,640" 0.5 -o "$scratch/upright.png" >/dev/null
[ "$(probe "$scratch/upright.png" v width)x$(probe "$scratch/upright.png" v height)" = 360x640 ] ||
  fail "grabbed still is not 360x640"
red "$(pixel "$scratch/upright.png" 330 40)" || fail "grab: no red block top-right"
red "$(pixel "$scratch/upright.png" 30 40)" && fail "grab: red block top-left"
"$video" grab "$scratch/portrait.mov" "$keys" 0.5 -o "$scratch/crop.png" >/dev/null
[ "$(probe "$scratch/crop.png" v width)x$(probe "$scratch/crop.png" v height)" = 200x300 ] ||
  fail "grabbed crop is not 200x300"

# Refusals: a clear message, status 2 for keys and 1 for files, nothing written.
for bad in "" "0,0,0,3,100" "0,0,0,100" "0,nan,0,100,100" "0,0,0,100,100;x"; do
  if "$video" crop "$scratch/portrait.mov" "$bad" -o "$scratch/none.mp4" 2>"$scratch/err"; then
    fail "keys \"$bad\" were taken"
  else
    [ $? -eq 2 ] || fail "keys \"$bad\": not a usage error"
  fi
  grep -q "key" "$scratch/err" || fail "keys \"$bad\": unclear message: $(cat "$scratch/err")"
done
mkfifo "$scratch/fifo.mov"
if "$video" crop "$scratch/fifo.mov" "0,0,0,100,100" -o "$scratch/none.mp4" 2>"$scratch/err"; then
  fail "a FIFO was read"
fi
[ -s "$scratch/err" ] || fail "FIFO: no message"
[ ! -e "$scratch/none.mp4" ] || fail "a refused crop left a file"

# Without OpenGL ES (Mesa finds no driver) the engine says so and writes nothing.
if LIBGL_DRIVERS_PATH=/nonexistent "$video" crop "$scratch/portrait.mov" "0,0,0,100,100" \
  -o "$scratch/none.mp4" 2>"$scratch/err" >/dev/null; then
  fail "an export without OpenGL ES succeeded"
fi
grep -q "OpenGL ES" "$scratch/err" || fail "no GL: unclear message: $(cat "$scratch/err")"
[ ! -e "$scratch/none.mp4" ] || fail "an export without OpenGL ES left a file"

echo "engine_cli: all good"
