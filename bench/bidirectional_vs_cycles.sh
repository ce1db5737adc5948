#!/bin/sh
# The bidirectional tracer's error curve beside Cycles' on the Cornell box, round by
# round on the same machine and thread count: bench/bidirectional_curve (samples per
# pixel from THREADS, one whole pass per worker, doubling) and bench/cycles_box.py
# --time --ladder (from 1, doubling), each up to UPTO samples per pixel, each round
# with seeds of its own (Cycles' from 101, clear of the seeds of its reference). Then
# per side and rung the root mean square of the rounds' errors and the median time,
# and the median time to PERCENT (the first rung at or below it in each round).
#
#   bench/bidirectional_vs_cycles.sh [ROUNDS] [THREADS] [RESOLUTION] [UPTO] [PERCENT]
#
# Defaults: 6 rounds, 8 threads, 512 x 512, 64 samples, 0.5 %. The reference is
# bench/cornell_512.tsv at 512 (patch means move with the resolution), else
# tests/scenes/reference.tsv (256). Run from the source folder with
# build-bench/bin/bidirectional_curve built (CURVE: another binary); Debian's `blender`
# (3.4) is a benchmark-only peer.
rounds=${1:-6}
threads=${2:-8}
resolution=${3:-512}
upto=${4:-64}
percent=${5:-0.5}
here=$(dirname "$0")
bin=${CURVE:-build-bench/bin/bidirectional_curve}
reference="$here/../tests/scenes/reference.tsv"
[ "$resolution" = 512 ] && reference="$here/cornell_512.tsv"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
round=1
while [ "$round" -le "$rounds" ]; do
    "$bin" --reference "$reference" --resolution "$resolution" --threads "$threads" --first-seed "$round" \
        --up-to "$upto" | grep '^ours: cornell seed' | tee -a "$log"
    blender -b --factory-startup --python "$here/cycles_box.py" -- --time --seeds 1 --first-seed $((round + 100)) \
        --threads "$threads" --resolution "$resolution" --until "$percent" --ladder "$upto" \
        --reference "$reference" cornell 2>&1 | grep '^cycles_box: cornell seed' | tee -a "$log"
    round=$((round + 1))
done
# Lines: "<side>: cornell seed S N spp T s rel RMS E% load ...".
awk -v percent="$percent" -v threads="$threads" -v resolution="$resolution" '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    {
        side = $1 == "ours:" ? "ours" : "Cycles"; seed = $4; spp = $5 + 0; t = $7 + 0; e = $11; sub(/%/, "", e); e += 0
        key = side SUBSEP spp
        if (!(key in count)) { rungs[side] = rungs[side] " " spp }
        count[key]++; square[key] += e * e; times[key, count[key]] = t
        if (e <= percent && !((side, seed) in reached)) { reached[side, seed] = t; hit[side]++; first[side, hit[side]] = t }
    }
    END {
        for (s = 1; s <= 2; s++) {
            side = s == 1 ? "ours" : "Cycles"
            n = split(rungs[side], list, " ")
            for (i = 1; i <= n; i++) {
                key = side SUBSEP list[i]
                for (k = 1; k <= count[key]; k++) v[k] = times[key, k]
                printf "%s, %d x %d on %d threads, %5d spp: rel RMS %.2f%% (root mean square of %d rounds), median %.3f s\n",
                    side, resolution, resolution, threads, list[i], sqrt(square[key] / count[key]), count[key], median(v, count[key])
            }
            for (k = 1; k <= hit[side]; k++) v[k] = first[side, k]
            if (hit[side]) printf "%s: time to %s%%: median %.3f s of %d round(s)\n", side, percent, median(v, hit[side]), hit[side]
        }
    }' "$log"
