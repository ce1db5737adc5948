#!/usr/bin/env bash
# Lists every #include that runs from a lower folder to a higher one. The folders,
# lowest first; a file may include its own folder and any folder before it. Folders
# joined by "|" are siblings of one rank: neither may include the other. Also lists
# graphics and toolkit headers outside their folders: OpenGL only in viewer/ and
# Interface/, FOX only in Interface/ (tests and benchmarks may use either). Every
# source of the program (all but tests/, bench/ and examples/) lies in one of the
# listed folders, and no folder of the program holds more than 25 files. In the
# program's windows (Interface/) no circle of includes joins more than two files (a
# file and its header count as one; a circle runs through a header and the other's
# source, as a.cpp includes b.h and b.cpp includes a.h).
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
layers="core/base core/math core/color core/image core/object
core/geometry/shapes|core/geometry/points core/geometry/mesh core/accel
core/shading/hit core/shading/textures core/shading/procedural|core/shading/light
core/kinds/module core/kinds/appearance|core/kinds/io core/kinds/render core/kinds
plugin-sdk
engine/system engine/registry engine/sky engine/scene engine/kernel engine/render engine/startup
modules Modeller viewer/drawing viewer/objects viewer/editing viewer/scene
Interface/common Interface/widgets Interface/materials Interface/scene|Interface/render Interface/shell
tools"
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
    BEGIN {
      n = split(layers, l, /[ \n]+/)
      for (i = 1; i <= n; i++) { m = split(l[i], sib, "|"); for (j = 1; j <= m; j++) { rank[sib[j]] = i; name[sib[j]] = sib[j] } }
    }
    # The longest listed folder a path lies in; "" for none.
    function folder_of(path,   best, f) {
      best = ""
      for (f in rank) if (index(path, f "/") == 1 && length(f) > length(best)) best = f
      return best
    }
    {
      from = folder_of($1); if (from == "") next
      to = folder_of($2); if (to == "") next
      if (rank[to] > rank[from]) { printf "%s includes %s (%s is above %s)\n", $1, $2, to, from; bad = 1 }
      else if (rank[to] == rank[from] && to != from)
        { printf "%s includes %s (%s and %s are siblings)\n", $1, $2, from, to; bad = 1 }
    }
    END { exit bad }' || bad=1
# The program: every source in a listed folder, at most 25 files a folder.
sources | tr '\0' '\n' | { grep -v '^\(tests\|bench\|examples\)/' || true; } | awk -v layers="$layers" '
    BEGIN { n = split(layers, l, /[ \n|]+/); for (i = 1; i <= n; i++) listed[l[i]] = 1 }
    index($0, "/") > 0 {
      folder = $0; sub(/\/[^\/]*$/, "", folder); count[folder]++
      if ($0 !~ /\.(h|cpp|inc)$/) next
      inside = 0
      for (f in listed) if (index($0, f "/") == 1) inside = 1
      if (!inside) { print $0 " lies in no listed folder"; bad = 1 }
    }
    END {
      for (f in count) if (count[f] > 25) { print f "/ holds " count[f] " files (at most 25)"; bad = 1 }
      exit bad
    }' || bad=1
# Circles among the program's windows: a file and its header are one unit; every
# unit a unit reaches, and those that reach it back, form its circle.
sources 'Interface/*.h' 'Interface/*.cpp' 'Interface/*.inc' | { xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"Interface/' || true; } |
  sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1 \2/p' |
  awk '
    function unit(path) { if (path !~ /\.inc$/) sub(/\.[^.\/]*$/, "", path); return path }
    $1 ~ /^Interface\// { a = unit($1); b = unit($2); if (a != b && !((a, b) in edge)) { edge[a, b] = 1; out[a] = out[a] " " b }; node[a] = node[b] = 1 }
    END {
      for (s in node) {
        # Everything s reaches, breadth first.
        delete seen; head = 1; tail = 1; queue[1] = s; seen[s] = 1
        while (head <= tail) {
          k = split(out[queue[head++]], next_units, " ")
          for (j = 1; j <= k; j++) if (!(next_units[j] in seen)) { seen[next_units[j]] = 1; queue[++tail] = next_units[j] }
        }
        for (t in seen) reach[s, t] = 1
      }
      for (s in node) {
        if (s in done) continue
        members = ""; size = 0
        for (t in node) if ((s, t) in reach && (t, s) in reach) { members = members " " t; size++; done[t] = 1 }
        if (size > 2) { print "a circle of " size " files:" members; bad = 1 }
      }
      exit bad
    }' || bad=1
exit $bad
