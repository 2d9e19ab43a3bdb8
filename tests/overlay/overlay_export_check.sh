#!/bin/sh
# Plays an overlay step script headless in a fresh home, then checks the movies Share wrote
# into its Pictures folder: their count, H.264 and AAC, 24 frames a second, the still's size,
# the composition's length within a frame, and the frames at the stills' times against the
# editor's still previews (mean within 4, at most 16 per channel for 99% of the values).
#
#   overlay_export_check.sh FACESWAP SCRIPT WORKDIR MOVIES
set -eu
faceswap=$1 script=$2 work=$3 movies=$4
rm -rf "$work"
mkdir -p "$work/home" "$work/snapshots"
"$faceswap" --headless --overlay --script "$script" --snapshots "$work/snapshots" \
  --home "$work/home" > "$work/log.txt" 2>&1 || { cat "$work/log.txt"; exit 1; }
exec python3 - "$work" "$movies" <<'PY'
import glob, json, os, re, subprocess, sys
work, movies = sys.argv[1], int(sys.argv[2])
# The log names each movie as `expect new-video` finds it; the stills written since the movie
# before it show what it must look like.
files, stills, pending = [], {}, []
for line in open(os.path.join(work, "log.txt")):
    m = re.match(r"^still (\S+): ([0-9.]+) s of ([0-9.]+) s, (\d+)x(\d+)$", line)
    if m:
        pending.append(m.groups())
    m = re.match(r"^new video: (.+)$", line)
    if m:
        path = os.path.join(work, "home", "Pictures", m.group(1).strip())
        files.append(path)
        stills[path], pending = pending, []
on_disk = glob.glob(os.path.join(work, "home", "Pictures", "**", "*.mp4"), recursive=True)
if len(on_disk) != movies or len(files) != movies:
    sys.exit(f"{len(on_disk)} movies in Pictures, {len(files)} found by the script, "
             f"expected {movies}")
def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                          path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)
def rgb(args):
    return subprocess.run(["ffmpeg", "-v", "error"] + args + ["-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
for movie in files:
    if not stills[movie]:
        sys.exit(f"{movie}: no still was written before it")
    info = probe(movie)
    kinds = {s["codec_type"]: s for s in info["streams"]}
    video = kinds.get("video")
    if not video or video["codec_name"] != "h264":
        sys.exit(f"{movie}: no H.264 video")
    if "audio" in kinds and kinds["audio"]["codec_name"] != "aac":
        sys.exit(f"{movie}: sound is not AAC")
    if video["r_frame_rate"] != "24/1":
        sys.exit(f"{movie}: {video['r_frame_rate']} frames a second")
    name, t, total, w, h = stills[movie][0]
    if (int(video["width"]), int(video["height"])) != (int(w), int(h)):
        sys.exit(f"{movie}: {video['width']}x{video['height']}, the still is {w}x{h}")
    duration = float(info["format"]["duration"])
    if abs(duration - float(total)) > 1 / 24 + 1e-3:
        sys.exit(f"{movie}: lasts {duration} s, the composition {total} s")
    for name, t, total, w, h in stills[movie]:
        a = rgb(["-ss", t, "-i", movie])
        # The movie keeps colour at half resolution (4:2:0): so does the still it is held to.
        b = rgb(["-i", os.path.join(work, "snapshots", name + ".png"), "-vf", "format=yuv420p"])
        if len(a) != len(b) or not a:
            sys.exit(f"{movie} at {t} s: frame sizes differ")
        diffs = [abs(x - y) for x, y in zip(a, b)]
        mean = sum(diffs) / len(diffs)
        # Hard edges (the hills, the pasted rectangle's border) are resampled and encoded
        # differently from the still's: the worst channel counts all but 1% of the values.
        worst = sorted(diffs)[int(len(diffs) * 0.99)]
        print(f"{os.path.basename(movie)} at {t} s: mean {mean:.2f}, max {worst} "
              f"(of all values {max(diffs)})")
        if mean > 4 or worst > 16:
            sys.exit(f"{movie} at {t} s differs from the still {name}: mean {mean:.2f}, max {worst}")
print("movies checked:", len(files))
PY
