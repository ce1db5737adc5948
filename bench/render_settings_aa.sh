#!/usr/bin/env bash
# Render time after "Render Settings" Ok, under a virtual X server:
#   bench/render_settings_aa.sh build/bin/quarimond build/bin/window_driver build/bin/oxel-script [FOLDER]
# The box lit directly at 320 x 240 on 8 threads, rendered through the window after
# Render > Setup's Ok with the first antialiasing method ("None") and with the last
# ("Production AA"), alternately, three times each: the processor ticks of each render
# (the GUI thread's left out) and its seconds, with the machine's load. On a loaded
# machine the same render's processor time swings by a fifth and more, which is why
# this is measured here and not in the window session.
set -euo pipefail
if [ -z "${RENDER_SETTINGS_AA_INSIDE:-}" ]; then
  [ $# -ge 3 ] || { echo "usage: $0 QUARIMOND WINDOW_DRIVER OXEL_SCRIPT [FOLDER]"; exit 2; }
  folder=${4:-}
  if [ -z "$folder" ]; then
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
  fi
  mkdir -p "$folder/home" "$folder/work"
  export RENDER_SETTINGS_AA_INSIDE=1 HOME="$(realpath "$folder")/home"
  export EXAMPLES="$(cd "$(dirname "$0")/../examples" && pwd)"
  status=0
  xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" \
    "$(realpath "$folder")" || status=$?
  exit "$status"
fi
app=$1 driver=$2 script_tool=$3 out=$4
source "$(dirname "$0")/../tests/Interface/session_lib.sh"
export OXEL_TIME_FACTOR=$((${OXEL_TIME_FACTOR:-1} * 5))

open_setup() {
  for k in alt+r Down Down Down Return; do "$driver" key "$scene_title" "$k"; done
  "$driver" wait "Render Settings" 10 || return 1
  read -r dx dy dw dh < <(xwininfo -name "Render Settings" | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
}
closed_setup() { ! "$driver" wait "Render Settings" 0.05 2>/dev/null; }
dialog_shot() { xwd -root -silent | convert xwd:- -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/$1.png"; }
# A click in the dialog, then the wait until it shows something else.
click_and_see() {
  dialog_shot before-click && "$driver" click "Render Settings" "$1" "$2" || return 1
  changed() { dialog_shot after-click && ! compare -metric AE "$out/before-click.png" "$out/after-click.png" null: 2>/dev/null; }
  until_true 10 changed
}
# Ok after the antialiasing method moved to one end of its list (the keys move the
# pick in the open list; a click beside it closes it), then a render: its processor
# ticks and seconds.
render_with_aa() {
  open_setup && click_and_see 238 85 || return 1
  for k in $1 $1 $1; do "$driver" key "Render Settings" "$k" || return 1; done
  click_and_see 60 300 && "$driver" click "Render Settings" 238 511 || return 1
  until_true 10 closed_setup || return 1
  render_through_dialog 320x240 8 || return 1
  local ticks gui start=$EPOCHREALTIME
  ticks=$(cpu_ticks "/proc/$pid/stat") gui=$(cpu_ticks "/proc/$pid/task/$pid/stat")
  render_ended 600 || return 1
  gui=$(($(cpu_ticks "/proc/$pid/task/$pid/stat") - gui))
  echo "$(($(cpu_ticks "/proc/$pid/stat") - ticks - gui))" \
    "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')"
}

direct_box 320x240 direct.xml || { echo "the directly lit box was not made"; exit 1; }
status=0; box_window renders.log "$out/work/direct.xml" || status=$?
[ "$status" -eq 0 ] || { echo "the box did not open"; exit 1; }
for round in 1 2 3; do
  for method in None Production; do
    keys=Up; [ "$method" = None ] || keys=Down
    if read -r ticks seconds < <(render_with_aa "$keys"); then
      echo "round $round, AA $method: $ticks processor ticks, $seconds s; load $(cut -d' ' -f1-3 /proc/loadavg)"
    else
      echo "round $round, AA $method: no render"
    fi
  done
done
"$driver" close "$scene_title" 5 || true
box_window_end renders.log 0
[ "$failures" -eq 0 ]
