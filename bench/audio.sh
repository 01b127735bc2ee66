#!/usr/bin/env bash
# Audio conversion speed beside libspeexdsp: prints audio.capture_convert and
# audio.playback_resample in seconds of audio per second of work, with .peer and .ratio lines
# (ratio = ours / peer; above 1 means ours is faster).
set -euo pipefail
bin="${KIVO_BUILD_DIR:-build}/bench/audio_bench"
# KIVO_BENCH_QUICK: one short repetition, to see that it runs.
reps=3 min_time=0.5
[[ -n "${KIVO_BENCH_QUICK:-}" ]] && reps=1 min_time=0.01
"$bin" --benchmark_format=json --benchmark_repetitions=$reps --benchmark_report_aggregates_only=true \
    --benchmark_min_time=$min_time 2>/dev/null | python3 -c '
import json, sys
# The median of the repetitions; a single repetition has no aggregates, only its run.
runs = {b["run_name"]: b["realtime"] for b in json.load(sys.stdin)["benchmarks"]
        if b.get("aggregate_name", "median") == "median"}
for name in ("capture_convert", "playback_resample"):
    ours, peer = runs[name], runs[name + "_peer"]
    print(f"audio.{name}: {ours:.0f} x realtime")
    print(f"audio.{name}.peer: {peer:.0f} x realtime")
    print(f"audio.{name}.ratio: {ours / peer:.2f}")
'
