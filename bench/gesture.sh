#!/usr/bin/env bash
# The gesture recogniser's cost per input event (Google Benchmark, bench/gesture_bench.cpp).
set -euo pipefail
bin="${KIVO_BUILD_DIR:?}/bench/gesture_bench"
# ns_per_event is an inverted rate: seconds per event; printed here in nanoseconds.
min_time=0.5
[[ -n "${KIVO_BENCH_QUICK:-}" ]] && min_time=0.01
"$bin" --benchmark_filter=BM_GestureEvent --benchmark_min_time=$min_time --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"ns_per_event\"" || $i == "ns_per_event") col = i; next }
             col && $1 ~ /BM_GestureEvent/ { printf "gesture.event_cost: %.1f ns\n", $col * 1e9 }'
