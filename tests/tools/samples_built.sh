#!/bin/sh
# The built-in samples as the build made them: each of the seven loads and prepares through the
# application's own loader (`video sample N --check`), and every movie in the bundle is an
# MP4 that ffprobe reads with the facts the sample promises.
# Usage: samples_built.sh BUILD_DIR
set -eu
build=$1
bundle="$build/resources/sample.bundle"
video="$build/tools/video"
fail() { echo "samples_built: $*" >&2; exit 1; }
[ -d "$bundle" ] || fail "no $bundle: the resources target makes it (it needs EGL)"
# stream FILE TYPE KEY: one fact of the first stream of that type.
stream() {
  ffprobe -v error -select_streams "$2:0" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" |
    head -n 1
}
for n in 1 2 3 4 5 6 7; do
  facts=$("$video" sample "$n" --check --folder "$bundle") || fail "sample $n: $facts"
  mode=$(echo "$facts" | sed -n 's/.*mode \([0-9]\).*/\1/p')
  for f in "$bundle/thumb${n}_f.jpg" "$bundle/thumb${n}_b.jpg" "$bundle/thumb${n}_r.jpg"; do
    [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' ')" = "ffd8" ] || fail "$f is no JPEG"
  done
  result="$bundle/file${n}_r.mp4"
  [ "$(stream "$result" v codec_name)" = h264 ] || fail "$result: no H.264 video"
  [ "$(stream "$result" v r_frame_rate)" = 24/1 ] || fail "$result: not 24 frames a second"
  case $mode in
    0) sides="f b" ;;
    1) sides="f" ;;
    2) sides="b" ;;
    *) fail "sample $n: mode $mode" ;;
  esac
  for side in $sides; do
    [ "$(stream "$bundle/file${n}_$side.mp4" v codec_name)" = h264 ] || fail "sample $n $side: no video"
  done
  echo "sample $n: mode $mode, $(stream "$result" v width)x$(stream "$result" v height)"
done
# The portrait source carries its turn, one source has no sound, and the results have sound.
ffprobe -v error -show_entries stream_side_data=rotation -of default=nw=1:nk=1 \
  "$bundle/file4_f.mp4" | grep -q 90 || fail "the portrait source has no turn"
[ -z "$(stream "$bundle/file4_f.mp4" a codec_name)" ] || fail "sample 4's foreground has sound"
[ "$(stream "$bundle/file1_r.mp4" a codec_name)" = aac ] || fail "sample 1's result has no sound"
echo "samples_built: all good"
