#!/bin/sh
# The media tools from the command line, as a newcomer would use them: make_media writes
# fixtures, ffprobe checks their facts. Usage: media_cli.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_media="$build/tools/make_media"

fail() { echo "media_cli: $*" >&2; exit 1; }
# probe FILE ENTRIES: ffprobe's values, one per line (stream entries of every stream)
probe() { ffprobe -v error -show_entries "$2" -of default=noprint_wrappers=1 "$1"; }

"$make_media" "$scratch/plain.mp4" --size 640x360 --duration 2 --fps 30 --tone 440 >/dev/null
facts=$(probe "$scratch/plain.mp4" stream=codec_name,profile,width,height,pix_fmt,avg_frame_rate)
echo "$facts" | grep -qx "codec_name=h264" || fail "plain: no H.264 stream: $facts"
echo "$facts" | grep -qx "profile=High" || fail "plain: not High profile: $facts"
echo "$facts" | grep -qx "width=640" || fail "plain: width: $facts"
echo "$facts" | grep -qx "pix_fmt=yuv420p" || fail "plain: pixel format: $facts"
echo "$facts" | grep -qx "codec_name=aac" || fail "plain: no AAC stream: $facts"

"$make_media" "$scratch/portrait.mov" --size 1920x1080 --duration 1 --transform rotate90 \
  --no-audio >/dev/null
probe "$scratch/portrait.mov" stream_side_data=rotation | grep -qx "rotation=-90" ||
  fail "portrait: no quarter-turn display matrix"
probe "$scratch/portrait.mov" format=format_name | grep -q "mov" || fail "portrait: not QuickTime"

"$make_media" "$scratch/fast.mp4" --fps 240 --duration 1 --faststart >/dev/null
probe "$scratch/fast.mp4" stream=avg_frame_rate | grep -qx "avg_frame_rate=240/1" ||
  fail "fast: not 240 frames a second"

"$make_media" "$scratch/vfr.mp4" --vfr --duration 4 --no-audio >/dev/null
rate=$(probe "$scratch/vfr.mp4" stream=avg_frame_rate | sed 's/avg_frame_rate=//')
awk -v r="$rate" 'BEGIN { split(r, p, "/"); f = p[1] / p[2]; exit !(f > 29 && f < 36) }' ||
  fail "vfr: average rate $rate is not about 32"

"$make_media" "$scratch/sound.mp4" --audio-only --tone 1000 --tone 250 >/dev/null
[ "$(probe "$scratch/sound.mp4" stream=codec_type | grep -c audio)" = 2 ] ||
  fail "sound: not two sound tracks"
probe "$scratch/sound.mp4" stream=codec_type | grep -q video && fail "sound: has video"

# A high-speed portrait clip slowed to its 30-frames-a-second speed, as the picker does: eight
# times as long, every frame once, the sound as long and as high, the turn kept, index first.
"$make_media" "$scratch/high.mp4" --fps 240 --duration 1 --size 320x240 --transform rotate90 \
  --tone 1000 >/dev/null
"$build/tools/video" speed "$scratch/high.mp4" 0.125 -o "$scratch/slow.mp4" >/dev/null ||
  fail "video speed failed"
facts=$(probe "$scratch/slow.mp4" stream=codec_name,profile,pix_fmt,avg_frame_rate,nb_frames,duration)
for fact in codec_name=h264 profile=High pix_fmt=yuv420p avg_frame_rate=30/1 nb_frames=240 \
            codec_name=aac; do
  echo "$facts" | grep -qx "$fact" || fail "slow: $fact expected in: $facts"
done
for seconds in $(echo "$facts" | sed -n 's/^duration=//p'); do
  awk -v d="$seconds" 'BEGIN { exit !(d > 7.966 && d < 8.034) }' || fail "slow: lasts $seconds s"
done
probe "$scratch/slow.mp4" stream_side_data=rotation | grep -qx "rotation=-90" ||
  fail "slow: the portrait turn was lost"
first=$(ffprobe -v trace "$scratch/slow.mp4" 2>&1 | grep -o "type:'m[od][oa][vt]'" | head -1)
[ "$first" = "type:'moov'" ] || fail "slow: the index is not ahead of the media ($first)"
if "$build/tools/video" speed "$scratch/high.mp4" 0 -o "$scratch/zero.mp4" 2>/dev/null; then
  fail "rate 0 accepted"
fi

# Refusals: a clear message and status, no file.
if "$make_media" "$scratch/odd.mp4" --size 641x360 2>"$scratch/err"; then fail "odd size accepted"; fi
grep -q "not even" "$scratch/err" || fail "odd size: unclear message: $(cat "$scratch/err")"
[ ! -e "$scratch/odd.mp4" ] || fail "odd size left a file"
if "$make_media" "$scratch/missing/x.mp4" 2>"$scratch/err"; then fail "missing folder accepted"; fi
grep -q "cannot write" "$scratch/err" || fail "missing folder: unclear message"

echo "media_cli: all good"
