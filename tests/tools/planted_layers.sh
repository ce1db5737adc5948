#!/usr/bin/env bash
# tools/check_layers.sh on a small tree of its own: an indented upward include (in
# the two forms a preprocessor reads) and an indented FOX include are found, each
# named; in the program's windows an include across siblings, one running up and a
# circle of three files are found too, and anywhere in the program a file in no
# listed folder and a folder of more than 25 files; the same tree without them
# passes (a circle of two files, an include down to the widgets and common, and its
# own folder's, are allowed, and the tests may hold loose files and many a folder).
set -euo pipefail
check=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/core/base" "$tree/engine/kernel" "$tree/modules/lights"
printf '#pragma once\n' >"$tree/engine/kernel/kernel.h"
printf '#include "core/base/log.h"\n' >"$tree/modules/lights/fine.cpp"
printf '#pragma once\n#if 1\n  #include "core/base/string.h"\n#endif\n' >"$tree/core/base/log.h"
printf '#pragma once\n' >"$tree/core/base/string.h"
# The windows: scene uses the widgets, common and materials below it; a file and
# another of its folder include each other's headers.
mkdir -p "$tree/Interface/common" "$tree/Interface/widgets" "$tree/Interface/materials" \
  "$tree/Interface/scene" "$tree/Interface/render" "$tree/Interface/shell"
for f in common/state widgets/row materials/picker render/image shell/main; do
  printf '#pragma once\n' >"$tree/Interface/$f.h"
done
printf '#include "Interface/widgets/row.h"\n#include "Interface/common/state.h"\n#include "Interface/materials/picker.h"\n#include "Interface/scene/tree.h"\n' \
  >"$tree/Interface/scene/viewer.cpp"
printf '#pragma once\n' >"$tree/Interface/scene/viewer.h"
printf '#pragma once\n' >"$tree/Interface/scene/tree.h"
printf '#include "Interface/scene/viewer.h"\n' >"$tree/Interface/scene/tree.cpp"
printf '#include "Interface/scene/viewer.h"\n#include "Interface/render/image.h"\n' >"$tree/Interface/shell/main.cpp"
mkdir -p "$tree/tests"
for i in $(seq 1 30); do printf '#pragma once\n' >"$tree/tests/case_$i.h"; done
status=0
"$check" "$tree" >"$tree/clean.txt" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the clean tree was refused:"; cat "$tree/clean.txt"; exit 1; }
printf '#if 1\n  #include "engine/kernel/kernel.h"\n#endif\n' >"$tree/core/base/upward.cpp"
printf '#if 1\n#  include "engine/kernel/kernel.h"\n#endif\n' >"$tree/core/base/hash_apart.cpp"
printf '#ifdef X\n    # include <fx.h>\n#endif\n' >"$tree/core/base/toolkit.cpp"
printf '#include "Interface/scene/viewer.h"\n' >"$tree/Interface/render/image.cpp"
printf '#include "Interface/materials/picker.h"\n' >"$tree/Interface/common/state.cpp"
for pair in "a b" "b c" "c a"; do
  set -- $pair
  printf '#pragma once\n' >"$tree/Interface/materials/$1.h"
  printf '#include "Interface/materials/%s.h"\n' "$2" >"$tree/Interface/materials/$1.cpp"
done
printf '#pragma once\n' >"$tree/Interface/loose.h"
for i in $(seq 1 25); do printf '#pragma once\n' >"$tree/Interface/common/part_$i.h"; done
printf '#pragma once\n' >"$tree/core/loose.h"
for i in $(seq 1 25); do printf '#pragma once\n' >"$tree/modules/lights/light_$i.h"; done
status=0
"$check" "$tree" >"$tree/planted.txt" || status=$?
cat "$tree/planted.txt"
failures=0
[ "$status" -ne 0 ] || { echo "FAILED: the planted includes passed"; failures=1; }
for line in "core/base/upward.cpp includes engine/kernel/kernel.h (engine/kernel is above core/base)" \
  "core/base/hash_apart.cpp includes engine/kernel/kernel.h (engine/kernel is above core/base)" \
  "core/base/toolkit.cpp includes FOX (only Interface/ may)" \
  "Interface/render/image.cpp includes Interface/scene/viewer.h (Interface/render and Interface/scene are siblings)" \
  "Interface/common/state.cpp includes Interface/materials/picker.h (Interface/materials is above Interface/common)" \
  "Interface/loose.h lies in no listed folder" \
  "core/loose.h lies in no listed folder" \
  "Interface/common/ holds 27 files (at most 25)" \
  "modules/lights/ holds 26 files (at most 25)"; do
  grep -qxF "$line" "$tree/planted.txt" || { echo "FAILED: not found: $line"; failures=1; }
done
circle=$(grep '^a circle of ' "$tree/planted.txt" || true)
[ "$(printf '%s\n' "$circle" | grep -c .)" -eq 1 ] || { echo "FAILED: not one circle: $circle"; failures=1; }
for unit in a b c; do
  case " $circle " in *" Interface/materials/$unit "*) ;; *) echo "FAILED: $unit not in the circle"; failures=1 ;; esac
done
case "$circle" in "a circle of 3 files:"*) ;; *) echo "FAILED: the circle is not of 3 files: $circle"; failures=1 ;; esac
exit "$failures"
