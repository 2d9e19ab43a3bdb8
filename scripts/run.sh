#!/usr/bin/env bash
# Installs what is missing, builds the application and opens its window on the start screen.
# Arguments go to the application (for example --screen 375x812@3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
data_dir=${FACESWAP_DATA_DIR:-$root/../shared/data}
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFACESWAP_DATA_DIR="$data_dir" > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target faceswap_app resources
exec build/app/faceswap "$@"
