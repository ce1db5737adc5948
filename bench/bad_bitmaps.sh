#!/usr/bin/env bash
# What a bitmap that lies about its size costs a render:
#   bench/bad_bitmaps.sh build/bin/quarimond
# The textured example at 64 x 48 is rendered in batch mode (under xvfb-run) with its
# brick bitmap replaced by: no file at all (the baseline), a 312-byte DDS claiming
# 16,514,832 x 16 pixels, a 35-byte PGM claiming 15,351 x 5,532, an empty file, and
# each saved input of the image fuzzer (tests/fuzz/crashes/image: a first byte chose
# the extension, the file follows; files that made the image library spin for minutes,
# ask for 3.5 GB or crash). For each: wall seconds and peak memory (/usr/bin/time),
# and the "Error: " lines.
set -euo pipefail
app=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/textures"
unzip -p "$here/../examples/textured.qzx" >"$work/textured.xml"
sed -i 's#Value="320x240"#Value="64x48"#' "$work/textured.xml"
corpus="$here/../tests/fuzz/corpus/image"
tail -c +2 "$corpus/dds-claims-16514832x16" >"$work/textures/huge.dds"
tail -c +2 "$corpus/pgm-claims-15351x5532" >"$work/textures/huge.pgm"
: >"$work/textures/empty.png"
names="missing.bmp huge.dds huge.pgm empty.png"
for saved in "$here/../tests/fuzz/crashes/image"/*; do
  name=$(basename "$saved")
  tail -c +2 "$saved" >"$work/textures/$name.${name%%-*}"
  names="$names $name.${name%%-*}"
done
cd "$work"
printf '%-42s %8s %10s %s\n' bitmap seconds "peak MB" "error lines"
for name in $names; do
  sed "s#textures/bricks.bmp#textures/$name#g" textured.xml >"scene-$name.xml"
  xvfb-run -a /usr/bin/time -f "%e %M" -o time.txt "$app" "scene-$name.xml" -o "out-$name.png" >"log-$name.txt" 2>&1 || true
  read -r seconds kb <time.txt
  printf '%-42s %8s %10.1f %s\n' "$name" "$seconds" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$(grep -c '^Error: ' "log-$name.txt" || true)"
  grep '^Error: ' "log-$name.txt" | sed 's/^/    /' || true
done
