#!/usr/bin/env bash
# Runs benchmarks and checks what they print: bench/run.sh [--quick] [NAME...]
#   NAME     bench/NAME.sh; every bench/*.sh when none is named
#   --quick  each benchmark runs once, at its smallest size (KIVO_BENCH_QUICK=1): a check that it
#            still works, not a measurement
# The figures go to standard output as the benchmarks print them (`name: value unit`). A benchmark
# fails when it exits non-zero, prints no figure, or prints a line that is not a figure with a
# finite value. Every benchmark runs whatever the others did; the exit status is non-zero when any
# failed, and standard error names them. Needs KIVO_BUILD_DIR (the build folder) or build/.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export KIVO_BUILD_DIR="${KIVO_BUILD_DIR:-$here/../build}"
if [[ "${1:-}" == "--quick" ]]; then
    export KIVO_BENCH_QUICK=1
    shift
fi

scripts=()
if [[ $# -eq 0 ]]; then
    scripts=("$here"/*.sh)
else
    for name in "$@"; do scripts+=("$here/$name.sh"); done
fi

failed=()
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for script in "${scripts[@]}"; do
    name="$(basename "$script" .sh)"
    [[ "$name" == run ]] && continue
    if [[ ! -f "$script" ]]; then
        echo "bench: no benchmark named $name" >&2
        failed+=("$name")
        continue
    fi
    bash "$script" | tee "$out"
    status=${PIPESTATUS[0]}
    # A figure: a dotted lower-case name, a finite number that is not negative (no figure here
    # can be; the benchmarks' own "no value" is -1), and a unit unless it is a ratio.
    bad="$(grep -vE '^[a-z0-9_]+(\.[a-z0-9_]+)*: [0-9]+(\.[0-9]+)?( .+)?$' "$out")"
    if [[ $status -ne 0 ]]; then
        echo "bench: $name exited with status $status" >&2
        failed+=("$name")
    elif [[ ! -s "$out" ]]; then
        echo "bench: $name printed no figure" >&2
        failed+=("$name")
    elif [[ -n "$bad" ]]; then
        echo "bench: $name printed lines that are not figures:" >&2
        echo "$bad" >&2
        failed+=("$name")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "bench: failed: ${failed[*]}" >&2
    exit 1
fi
