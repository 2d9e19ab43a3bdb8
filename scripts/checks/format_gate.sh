#!/usr/bin/env bash
# Fails when any of our own sources differs from what clang-format (the root .clang-format,
# 100 columns) would make of it; lists the files. Fix with: clang-format -i FILE...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.hpp')
else
  mapfile -t sources < <(find . -path './build*' -prune -o -type f \
                           \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' \) \
                           -print | sed 's#^\./##')
fi
# Many files a process, a process a core; clang-format names each file it would change.
report=$(printf '%s\0' "${sources[@]}" |
         xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 > /dev/null || true)
mapfile -t unformatted < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<< "$report" | cut -d: -f1 | sort -u)
if [ ${#unformatted[@]} -ne 0 ]; then
  printf 'format: not as clang-format writes it: %s\n' "${unformatted[@]}"
  echo "format: ${#unformatted[@]} of ${#sources[@]} files; run clang-format -i on them"
  exit 1
fi
echo "format: all ${#sources[@]} sources as clang-format writes them"
