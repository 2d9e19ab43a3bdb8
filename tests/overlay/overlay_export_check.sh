#!/bin/sh
# Plays an overlay step script headless in a fresh home, then checks the movies Share wrote
# into its Pictures folder: their count, H.264 and AAC, 24 frames a second, the still's size,
# the composition's length within a frame, and the frames at the stills' times against the
# editor's still previews (mean within 4, at most 16 per channel).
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
files = sorted(glob.glob(os.path.join(work, "home", "Pictures", "*.mp4")), key=os.path.getmtime)
if len(files) != movies:
    sys.exit(f"{len(files)} movies in Pictures, expected {movies}")
stills = re.findall(r"^still (\S+): ([0-9.]+) s of ([0-9.]+) s, (\d+)x(\d+)$",
                    open(os.path.join(work, "log.txt")).read(), re.M)
if not stills:
    sys.exit("the script wrote no still")
def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                          path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)
def rgb(args):
    return subprocess.run(["ffmpeg", "-v", "error"] + args + ["-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
# Each movie is checked against the stills written before it.
for movie in files:
    info = probe(movie)
    kinds = {s["codec_type"]: s for s in info["streams"]}
    video = kinds.get("video")
    if not video or video["codec_name"] != "h264":
        sys.exit(f"{movie}: no H.264 video")
    if "audio" in kinds and kinds["audio"]["codec_name"] != "aac":
        sys.exit(f"{movie}: sound is not AAC")
    if video["r_frame_rate"] != "24/1":
        sys.exit(f"{movie}: {video['r_frame_rate']} frames a second")
    name, t, total, w, h = stills[0]
    if (int(video["width"]), int(video["height"])) != (int(w), int(h)):
        sys.exit(f"{movie}: {video['width']}x{video['height']}, the still is {w}x{h}")
    duration = float(info["format"]["duration"])
    if abs(duration - float(total)) > 1 / 24 + 1e-3:
        sys.exit(f"{movie}: lasts {duration} s, the composition {total} s")
    for name, t, total, w, h in stills:
        a = rgb(["-ss", t, "-i", movie])
        b = rgb(["-i", os.path.join(work, "snapshots", name + ".png")])
        if len(a) != len(b) or not a:
            sys.exit(f"{movie} at {t} s: frame sizes differ")
        diffs = [abs(x - y) for x, y in zip(a, b)]
        mean, worst = sum(diffs) / len(diffs), max(diffs)
        print(f"{os.path.basename(movie)} at {t} s: mean {mean:.2f}, max {worst}")
        if mean > 4 or worst > 16:
            sys.exit(f"{movie} at {t} s differs from the still {name}: mean {mean:.2f}, max {worst}")
print("movies checked:", len(files))
PY
