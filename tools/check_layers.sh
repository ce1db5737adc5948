#!/usr/bin/env bash
# Lists every #include that runs from a lower folder to a higher one. The folders,
# lowest first; a file may include its own folder and any folder before it. Also
# lists graphics and toolkit headers outside their folders: OpenGL only in viewer/
# and Interface/, FOX only in Interface/ (tests and benchmarks may use either).
# Exit 0 when there is none. Run from anywhere: tools/check_layers.sh [TREE] (by
# default this repository; at the top of a git tree its tracked files, elsewhere
# every file).
# An include may be indented, before or after its "#".
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# The sources, NUL-separated, as paths relative to the tree.
sources() {
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -z -- "$@"
  else
    find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\0'
  fi
}
layers="core/base core/math core/color core/image core/object core/geometry core/accel core/shading core/kinds
plugin-sdk
engine/system engine/registry engine/sky engine/scene engine/kernel engine/render engine/startup
modules Modeller viewer Interface tools"
bad=0
# <GL/...> and <fx...>/<FX...> includes, as "file:text", where they may not be.
sources '*.h' '*.cpp' | { xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(GL/\|[fF][xX]\)' || true; } |
  { grep -v '^\(tests\|bench\)/' || true; } |
  awk -F: '
    $2 ~ /<GL\// && $1 !~ /^(viewer|Interface)\// { print $1 " includes OpenGL (only viewer/ and Interface/ may)"; bad = 1 }
    $2 ~ /<[fF][xX]/ && $1 !~ /^Interface\// { print $1 " includes FOX (only Interface/ may)"; bad = 1 }
    END { exit bad }' || bad=1
# One pass: every quoted include of every tracked source, as "file include".
sources '*.h' '*.cpp' | { xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true; } |
  sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1 \2/p' |
  awk -v layers="$layers" '
    BEGIN { n = split(layers, l, /[ \n]+/); for (i = 1; i <= n; i++) rank[l[i]] = i }
    # The rank of the longest listed folder a path lies in; 0 for none.
    function rank_of(path,   best, len, f) {
      best = 0; len = 0
      for (f in rank) if (index(path, f "/") == 1 && length(f) > len) { best = rank[f]; len = length(f) }
      return best
    }
    {
      from = rank_of($1); if (from == 0) next
      to = rank_of($2)
      if (to > from) { printf "%s includes %s (%s is above %s)\n", $1, $2, l[to], l[from]; bad = 1 }
    }
    END { exit bad }' || bad=1
exit $bad
