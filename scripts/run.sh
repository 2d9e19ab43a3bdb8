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
echo "The application's screens and the swap tool are not built yet: the build holds the"
echo "platform layer and its tests so far (run scripts/test.sh)."
