#!/usr/bin/env bash
# Lists every #include that runs from a lower folder to a higher one. The folders,
# lowest first; a file may include its own folder and any folder before it.
# Exit 0 when there is none. Run from anywhere: tools/check_layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(
  core/base core/math core/color core/image core/object core/geometry core/accel core/shading core/kinds
  plugin-sdk
  engine/system engine/registry engine/sky engine/scene engine/kernel engine/render engine/startup
  modules Modeller viewer Interface tools
)
rank_of() {
  local path=$1 i best=-1 len=0
  for i in "${!layers[@]}"; do
    local l=${layers[$i]}
    if [[ $path == "$l"/* && ${#l} -gt $len ]]; then best=$i; len=${#l}; fi
  done
  echo "$best"
}
declare -A rank_cache
bad=0
while IFS= read -r file; do
  from=$(rank_of "$file")
  [ "$from" -ge 0 ] || continue
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    dir=${inc%/*}
    if [ -z "${rank_cache[$dir]+x}" ]; then rank_cache[$dir]=$(rank_of "$inc"); fi
    to=${rank_cache[$dir]}
    if [ "$to" -gt "$from" ]; then
      echo "$file includes $inc (${layers[$to]} is above ${layers[$from]})"
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -- '*.h' '*.cpp')
exit $bad
