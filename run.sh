#!/usr/bin/env bash
# Installs what is missing, builds an optimised build in build/ and runs the program.
# Without arguments: with a display, the program's window opens the first example
# scene; without one (a build server), the scene is rendered in batch mode to
# output.png in the current folder. With arguments it hands them to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
# Only what runs here: the engine, the program and the script tool (./test.sh builds
# the tests).
"$root/scripts/setup.sh" quarimond oxel-script
program="$root/build/bin/quarimond"
# Without a display the program runs on a virtual one.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
if [ $# -gt 0 ]; then
  with_display "$program" "$@"
  exit
fi
if [ -n "${DISPLAY:-}" ]; then
  # A script that loads the scene, named like it, so that the window's title
  # names the scene.
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  printf 'message "Load %s"\n' "$root/examples/box.qzx" >"$folder/box.qst"
  "$program" "$folder/box.qst"
  exit
fi
status=0
with_display "$program" "$root/examples/box.qzx" -o output.png || status=$?
if [ "$status" -eq 0 ]; then
  echo "The picture of examples/box.qzx is $(pwd)/output.png"
else
  echo "Rendering examples/box.qzx failed (exit status $status)" >&2
fi
exit "$status"
