#!/usr/bin/env bash
# One helper per job: each of these jobs has one home in the tree, and a second copy of it
# anywhere else in our own sources fails the check at once, before anything is built.
# Exceptions, each with its reason, are listed in scripts/checks/one_home_allow.txt
# ("RULE PATH  # why"); tests and benchmarks build their fixtures as they must and are not
# scanned.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
allow_file=scripts/checks/one_home_allow.txt

# name | extended regular expression (grep -E) | home (a file, or a folder ending in /)
rules=(
  "fopen|\\bfopen[[:space:]]*\\(|platform/foundation/FileSystem.cpp"
  "rename|\\brename[[:space:]]*\\(|platform/foundation/FileSystem.cpp"
  "tbb|tbb::|parallel/ParallelFor.cpp"
  "image-codec|#[[:space:]]*include[[:space:]]*[<\"](jpeglib|png|gif_lib)\\.h[>\"]|platform/graphics/detail/"
  # Every outside file is read with a size cap: a call with two arguments has none.
  "unbounded-read|\\breadFileContents[[:space:]]*\\([^,()]*,[^,()]*\\)|platform/foundation/FileSystem."
)

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.hpp' | grep -vE '^(tests|bench)/')
else
  mapfile -t sources < <(find . -path ./build\* -prune -o -path ./tests -prune -o -path ./bench -prune \
                           -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' \) \
                           -print | sed 's#^\./##')
fi

allowed() { # rule path
  [ -f "$allow_file" ] && grep -qE "^$1[[:space:]]+$2([[:space:]]|$)" "$allow_file"
}

failed=0
for rule in "${rules[@]}"; do
  IFS='|' read -r name pattern home <<< "$rule"
  # The pattern may itself hold '|': everything between the first and the last field.
  pattern=${rule#*|}
  pattern=${pattern%|*}
  home=${rule##*|}
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    case "$file" in "$home"*) continue ;; esac
    allowed "$name" "$file" && continue
    echo "one home: '$name' belongs in $home, found in $file:$line: ${text#"${text%%[![:space:]]*}"}"
    failed=1
  done < <(printf '%s\0' "${sources[@]}" | xargs -0 grep -nHE -- "$pattern" 2>/dev/null || true)
done
if [ "$failed" -ne 0 ]; then
  echo "one home: use the existing helper, or add 'RULE PATH  # why' to $allow_file"
  exit 1
fi
echo "one home: every reader, writer, parallel loop and image codec in its place"
