#!/bin/sh
# Our global-illumination methods beside Blender's Cycles on the Cornell box, 256 x 256,
# interleaved round by round on the same machine and thread count, each line followed
# by the one-minute load average when it was printed: gi_box's times to 5 % and 2 %
# for each method it runs, then bench/cycles_box.py's median time to 2 % over seeds.
#
#   bench/gi_vs_cycles.sh [ROUNDS] [THREADS] [GI_BOX_ARGUMENTS...]
#
# Run from the source folder with build/bin/gi_box built (GI_BOX: another binary);
# Debian's `blender` (3.4) is a benchmark-only peer. Both run at the same niceness, so
# a busy machine slows both alike.
rounds=${1:-3}
threads=${2:-8}
[ $# -ge 2 ] && shift 2 || shift $#
here=$(dirname "$0")
bin=${GI_BOX:-build/bin/gi_box}
with_load() {
    while IFS= read -r line; do
        printf '%s  [load %s]\n' "$line" "$(cut -d' ' -f1 /proc/loadavg)"
    done
}
round=1
while [ "$round" -le "$rounds" ]; do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    "$bin" --scene "Cornell box" --threads "$threads" --rung-seconds 10 "$@" | with_load
    blender -b --factory-startup --python "$here/cycles_box.py" -- --time --seeds 3 \
        --threads "$threads" cornell 2>&1 | grep '^cycles_box:'
    round=$((round + 1))
done
