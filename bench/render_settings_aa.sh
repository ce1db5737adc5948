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
source "$(dirname "$0")/under_xvfb.sh"
under_xvfb RENDER_SETTINGS_AA_INSIDE "$0" "$@"
app=$1 driver=$2 script_tool=$3 out=$4
source "$(dirname "$0")/../tests/Interface/session_lib.sh"
export OXEL_TIME_FACTOR=$((${OXEL_TIME_FACTOR:-1} * 5))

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
