#!/bin/sh
# Compiler launcher for sources built only for the compiler's diagnostics: the compiler checks
# the source without generating code, and the object file the build waits for is left empty.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : > "$out"
