#!/usr/bin/env bash
# Translation text preparation on a 15,000-character selection: preparing the messages, and
# parsing the answers and assembling the result. Prints CPU time per run in microseconds.
set -euo pipefail
build="${KIVO_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
min_time=0.5
[[ -n "${KIVO_BENCH_QUICK:-}" ]] && min_time=0.01
"$build/bench/translate_bench" --benchmark_format=csv --benchmark_min_time=$min_time 2>/dev/null |
    awk -F, '
        $1 ~ /^"?prepare_15k"?$/  { printf "translate.prepare_15k: %.1f µs\n", $4 }
        $1 ~ /^"?assemble_15k"?$/ { printf "translate.assemble_15k: %.1f µs\n", $4 }
    '
