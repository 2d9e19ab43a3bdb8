#!/bin/sh
# `video trim` end to end: an edited video keeps or cuts a range of make_media's fixture and
# changes its speed; ffprobe checks the durations. A cut of the whole clip is an error, never
# an empty file reported as written.
# Usage: edited_video_cli.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
video="$build/tools/video"
fail() { echo "edited_video_cli: $*" >&2; exit 1; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
# near A B: |A - B| within one frame at 30 fps and the encoder's sound padding.
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 0.06) }'; }

"$build/tools/make_media" "$scratch/ten.mp4" --size 320x240 --duration 10 --fps 30 >/dev/null
"$build/tools/make_media" "$scratch/eight.mp4" --size 320x240 --duration 8 --fps 30 \
  --transform rotate90 >/dev/null
# file start end options... expected-seconds
while read -r file start end options expected; do
  out="$scratch/out.mp4"
  opts=$(echo "$options" | sed 's/^-$//; s/=/ /')
  # shellcheck disable=SC2086
  "$video" trim "$scratch/$file" "$start" "$end" $opts -o "$out" >/dev/null ||
    fail "trim $file $start $end $options failed"
  got=$(duration "$out")
  near "$got" "$expected" || fail "trim $file $start $end $options: $got s, expected $expected"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$out")" = h264 ] ||
    fail "no H.264 video"
done <<TABLE
eight.mp4 2 20 - 6
eight.mp4 2 5 --cut 5
eight.mp4 9 12 --cut 8
ten.mp4 2 8 --speed=2 3
ten.mp4 0 4 - 4
TABLE
# The portrait clip stays upright: 240 wide, 320 high.
"$video" trim "$scratch/eight.mp4" 0 1 -o "$scratch/upright.mp4" >/dev/null
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$scratch/upright.mp4")
[ "$size" = 240x320 ] || fail "the portrait clip is $size, not 240x320"
# Keeping from the end, or cutting everything, is refused.
if "$video" trim "$scratch/eight.mp4" 8 9 -o "$scratch/none.mp4" 2>/dev/null; then fail "a keep from the end wrote a file"; fi
if "$video" trim "$scratch/eight.mp4" 0 8 --cut -o "$scratch/none.mp4" 2>/dev/null; then fail "a cut of everything wrote a file"; fi
[ ! -e "$scratch/none.mp4" ] || fail "an empty edit left a file"
echo "edited_video_cli: all good"
