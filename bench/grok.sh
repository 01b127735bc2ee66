#!/usr/bin/env bash
# CPU time of one authorised-call proof beside one ES256 signature by `openssl speed` on the same
# machine (the signature is the only real work in a proof). Prints microseconds per operation.
set -euo pipefail
build="${KIVO_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
min_time=1 seconds=2
[[ -n "${KIVO_BENCH_QUICK:-}" ]] && min_time=0.01 seconds=1
ours="$("$build/bench/grok_bench" --benchmark_format=csv --benchmark_min_time=$min_time 2>/dev/null |
    awk -F, '$1 ~ /^"?proof/ { printf "%.2f", $4 }')"
# The sign/s column of the P-256 line.
peer="$(openssl speed -seconds $seconds ecdsap256 2>/dev/null |
    awk '/nistp256/ { for (i = 1; i <= NF; i++) if ($i ~ /s$/ && $(i+1) ~ /s$/) { print 1e6 / $(i+2); exit } }')"
echo "grok.proof_us: $ours µs"
printf 'grok.proof_us.peer: %.2f µs\n' "$peer"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "grok.proof_us.ratio: %.2f\n", a / b }'
