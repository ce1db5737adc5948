#!/usr/bin/env bash
# tools/check_layers.sh on a small tree of its own: an indented upward include (in
# the two forms a preprocessor reads) and an indented FOX include are found, each
# named; the same tree without them passes.
set -euo pipefail
check=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/core/base" "$tree/engine/kernel" "$tree/modules/lights"
printf '#pragma once\n' >"$tree/engine/kernel/kernel.h"
printf '#include "core/base/log.h"\n' >"$tree/modules/lights/fine.cpp"
printf '#pragma once\n#if 1\n  #include "core/base/string.h"\n#endif\n' >"$tree/core/base/log.h"
printf '#pragma once\n' >"$tree/core/base/string.h"
status=0
"$check" "$tree" >"$tree/clean.txt" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the clean tree was refused:"; cat "$tree/clean.txt"; exit 1; }
printf '#if 1\n  #include "engine/kernel/kernel.h"\n#endif\n' >"$tree/core/base/upward.cpp"
printf '#if 1\n#  include "engine/kernel/kernel.h"\n#endif\n' >"$tree/core/base/hash_apart.cpp"
printf '#ifdef X\n    # include <fx.h>\n#endif\n' >"$tree/core/base/toolkit.cpp"
status=0
"$check" "$tree" >"$tree/planted.txt" || status=$?
cat "$tree/planted.txt"
failures=0
[ "$status" -ne 0 ] || { echo "FAILED: the planted includes passed"; failures=1; }
for line in "core/base/upward.cpp includes engine/kernel/kernel.h (engine/kernel is above core/base)" \
  "core/base/hash_apart.cpp includes engine/kernel/kernel.h (engine/kernel is above core/base)" \
  "core/base/toolkit.cpp includes FOX (only Interface/ may)"; do
  grep -qxF "$line" "$tree/planted.txt" || { echo "FAILED: not found: $line"; failures=1; }
done
exit "$failures"
