#!/bin/sh
# Our global-illumination methods beside Blender's Cycles on the Cornell box, 256 x 256,
# interleaved round by round on the same machine and thread count, each line followed
# by the one-minute load average when it was printed: gi_box's times to 5 % and 2 %
# for each method it runs, then bench/cycles_box.py's median time to 2 % over seeds.
# Last, for each method, ours / Cycles: its time to 2 % over Cycles' of the same round,
# the median over the rounds (and each round's), with the load.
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
log=$(mktemp)
trap 'rm -f "$log"' EXIT
round=1
while [ "$round" -le "$rounds" ]; do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
    "$bin" --scene "Cornell box" --threads "$threads" --rung-seconds 10 "$@" | with_load | tee -a "$log"
    blender -b --factory-startup --python "$here/cycles_box.py" -- --time --seeds 3 \
        --threads "$threads" cornell 2>&1 | grep '^cycles_box:' | tee -a "$log"
    round=$((round + 1))
done
# gi_box's lines: scene (17 columns), method (23), then threads ... t(2%) as the ninth
# field after the method.
awk -v threads="$threads" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    /^round [0-9]+,/ { round = $2 + 0; next }
    /^cycles_box: .* time to 2% on/ { for (i = 1; i <= NF; i++) if ($i == "median") cycles[round] = $(i + 1) + 0; next }
    /^Cornell box/ {
        method = substr($0, 19, 23); sub(/ +$/, "", method)
        split(substr($0, 43), f, " ")
        if (f[1] != threads || f[9] == "-") next
        if (!(method in seen)) { seen[method] = 1; order[++methods] = method }
        ours[method, round] = f[9] + 0
    }
    END {
        for (m = 1; m <= methods; m++) {
            name = order[m]; n = 0; each = ""
            for (r = 1; r <= round; r++)
                if (((name, r) in ours) && cycles[r] > 0) { v = ours[name, r] / cycles[r]; list[++n] = v; each = each sprintf(" %.2f", v) }
            if (n) printf "ours/Cycles time to 2%% on %s threads, %s: median %.2f of %d round(s) (%s ); load %s\n", threads, name, median(list, n), n, each, load
        }
    }' "$log"
