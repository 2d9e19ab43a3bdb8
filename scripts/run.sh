#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
data_dir=${FACESWAP_DATA_DIR:-$root/../shared/data}
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFACESWAP_DATA_DIR="$data_dir" > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)"
# Until the screens exist, the application's work is shown by the swap tool: the face of one
# portrait put onto another.
portraits="$data_dir/portraits"
if [ ! -f "$portraits/001.jpg" ] || [ ! -f "$portraits/006.jpg" ]; then
  echo "No portraits in $portraits: set FACESWAP_DATA_DIR to the data folder." >&2
  exit 1
fi
out_dir="$root/build/swap-result"
mkdir -p "$out_dir"
result="$out_dir/001_with_006.jpg"
build/tools/swap "$portraits/001.jpg" "$portraits/001.pts" "$portraits/006.jpg" "$portraits/006.pts" \
  -o "$result"
echo "The swapped portrait is in $result"
echo "(the face of $portraits/006.jpg on $portraits/001.jpg; the screens are not built yet)."
