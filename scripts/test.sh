#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test once: the slow ones in the
# optimised build, the rest under AddressSanitizer + UndefinedBehaviorSanitizer, then each fuzz
# target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
# The window runs spend most of their time waiting on the real clock (on two cores a window
# script used 40 % of one core): two tests more than cores keep the cores busy meanwhile.
test_jobs=$((jobs + 2))
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
data_dir=${FACESWAP_DATA_DIR:-$root/../shared/data}

# Line tables only (-g1): backtraces keep their files and lines, and the builds are about a fifth
# faster than with full debug information. Unity builds (sources compiled eight at a time) share
# the parsing and template code of neighbouring files: together with the precompiled headers
# they more than halve the time these from-scratch builds take.
# LLVM's linker links the test programs in about two thirds of the processor time of the default.
link_flags=()
command -v ld.lld > /dev/null &&
  link_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DFACESWAP_WERROR=$werror "${link_flags[@]}" \
        -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
        -DFACESWAP_DATA_DIR="$data_dir" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
}

# Each stage's wall-clock time, so a slow stage shows in the CI log, and the processor time its
# programs used (user + system), which tells how long the stage takes on fewer cores.
stage_start=$SECONDS
stage_cpu=0
children_cpu() { # seconds of user + system time of this script's finished child processes
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' "/proc/$$/stat"
}
stage_done() {
  local cpu; cpu=$(children_cpu)
  echo "-- $1 took $((SECONDS - stage_start)) s (CPU $((cpu - stage_cpu)) s)"
  stage_start=$SECONDS; stage_cpu=$cpu
}

echo "== source checks"
# One helper per job: a second file reader, writer, parallel loop or image codec fails here.
bash scripts/checks/one_home.sh
# Every source as clang-format writes it (the root .clang-format).
bash scripts/checks/format_gate.sh
# clang-tidy on the lines changed since the baseline commit (scripts/checks/tidy_baseline).
if [ "${FACESWAP_SKIP_TIDY:-}" != "1" ]; then
  python3 scripts/checks/tidy_changed.py --build-dir build-tidy --jobs "$jobs"
fi

stage_done "source checks"

echo "== release build"
# Only the `slow` tests run in this build when the sanitizer build runs the others: the test
# programs they do not need are compiled for GCC's warnings only, not built.
# Nor does it keep debug lines then: they served only the backtraces of those few tests (a tenth
# of the build's compile time); the sanitizer and fuzz builds, whose reports need them, keep them.
check_only=ON debug=-g0
[ "${FACESWAP_SKIP_SANITIZERS:-}" = "1" ] && check_only=OFF debug=-g1
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFACESWAP_TESTS_CHECK_ONLY=$check_only \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG" \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG"
cmake --build build -j "$jobs"
stage_done "release build"
# Every test runs once: those labelled `slow` (the accuracy table, the media tools' shell scripts)
# here, all others under the sanitizers below.
release_tests=()
[ "${FACESWAP_SKIP_SANITIZERS:-}" != "1" ] && release_tests=(-L slow)
(cd build && ctest --output-on-failure -j "$test_jobs" "${release_tests[@]}")
# The shipped model's accuracy on the fixed validation sample, as the eval test measured it.
grep -h '^faces=' build/Testing/Temporary/LastTest.log | head -n 1 | sed 's/^/landmark model on the validation sample: /' || true
stage_done "release tests"

if [ "${FACESWAP_SKIP_SANITIZERS:-}" != "1" ]; then
  echo "== sanitizer build (ASan + UBSan)"
  # clang: it builds this tree in about two thirds of GCC's processor time, its instrumented
  # tests run no slower, and its AddressSanitizer also finds a stack variable used after its
  # scope ended where GCC's at -O1 does not.
  CC=clang CXX=clang++ configure build-asan -DCMAKE_BUILD_TYPE=Debug -DFACESWAP_SANITIZE=ON -DFACESWAP_BENCH=OFF \
            -DCMAKE_CXX_FLAGS=-O1
  cmake --build build-asan -j "$jobs"
  stage_done "sanitizer build"
  # Tests labelled `slow` ran in the optimised build above; every other test runs here.
  (cd build-asan && ctest --output-on-failure -j "$test_jobs" -LE slow)
  stage_done "sanitizer tests"
fi

if [ "${FACESWAP_SKIP_FUZZ:-}" != "1" ]; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DFACESWAP_FUZZ=ON -DFACESWAP_SANITIZE=ON -DFACESWAP_BENCH=OFF
  if [ -s build-fuzz/fuzz_targets.txt ]; then
    cmake --build build-fuzz -j "$jobs" --target fuzzers
    stage_done "fuzz build"
    # Each target runs on its own core, up to four at a time.
    fuzz_one() { # exe
      local f; f=$(basename "$1")
      local corpus="build-fuzz/corpus/$f"; mkdir -p "$corpus"
      # New finds go to the first folder; the seeds (written at build time) are only read.
      local seeds="build-fuzz/seeds/$f"; mkdir -p "$seeds"
      echo "fuzzing $f for ${FACESWAP_FUZZ_SECONDS:-20} s"
      "$1" -max_total_time="${FACESWAP_FUZZ_SECONDS:-20}" -print_final_stats=0 \
           -rss_limit_mb=2048 "$corpus" "$seeds" > "build-fuzz/$f.log" 2>&1 \
        || { tail -n 60 "build-fuzz/$f.log"; echo "fuzz target $f failed"; return 1; }
    }
    export -f fuzz_one
    fuzz_jobs=$(( jobs < 4 ? jobs : 4 ))
    xargs -a build-fuzz/fuzz_targets.txt -n 1 -P "$fuzz_jobs" bash -c 'fuzz_one "$0"' \
      || { echo "a fuzz target failed"; exit 1; }
    stage_done "fuzzing"
  fi
fi
echo "all test runs passed in $SECONDS s"
