#!/usr/bin/env bash
# The cost of the second platform: windows.build_s, the Windows cross build from clean (configure
# and build every target, without ccache), and windows.unit_s, the Windows unit suites under Wine
# (a new Wine prefix included, as in a test run on a fresh machine); then, on a private display,
# windows.type_100_ms, 100 Vietnamese characters typed with SendInput into a Wine edit control,
# and windows.hook_event_ns and windows.hook_held_ns, the low-level hook's own work per key event
# and the time it holds each event in all (bench/windows_hook_bench.cpp).
# With KIVO_BENCH_QUICK=1 (bench/run.sh --quick) there is no clean build and no suite timing: the
# Windows build that scripts/build made in $KIVO_BUILD_DIR/windows runs the typing once and the
# hook with 200 events, a check that the benchmarks still work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "windows bench: no mingw-w64 compiler (scripts/setup installs it)" >&2
    exit 1
fi
dir="$(mktemp -d)"
prefix="$dir/wineprefix"
trap 'WINEPREFIX="$prefix" "$root/tests/windows/run-wine" --stop; rm -rf "$dir"' EXIT

if [[ -n "${KIVO_BENCH_QUICK:-}" ]]; then
    build="${KIVO_BUILD_DIR:?}/windows"
    for bench in windows_typing_bench windows_hook_bench; do
        if [[ ! -f "$build/tests/$bench.exe" ]]; then
            echo "windows bench: $build/tests/$bench.exe is missing (build first)" >&2
            exit 1
        fi
    done
    WINEPREFIX="$prefix" "$root/tests/windows/run-wine" --boot >/dev/null 2>&1
else
    build="$dir"
    start=$(date +%s.%N)
    CCACHE_DISABLE=1 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
    CCACHE_DISABLE=1 cmake --build "$build" -j "$(nproc)" >/dev/null
    end=$(date +%s.%N)
    echo "windows.build_s: $(python3 -c "print(f'{$end - $start:.1f}')") s"

    units="kit|platform|core|hotkeys|hud|insertion|bridge|audio|grok|dictation|translate|read_aloud|app"
    start=$(date +%s.%N)
    # Only the unit suites (their Wine prefix comes with them): the desktop tests have their own
    # displays and sound servers, and would make this a different figure as they are added.
    (cd "$build" && ctest -L windows -R "^windows\.($units)$" >/dev/null)
    end=$(date +%s.%N)
    echo "windows.unit_s: $(python3 -c "print(f'{$end - $start:.1f}')") s"
fi

# Each on a display of its own (run-wine --display ends the Wine server with the program).
for bench in windows_typing_bench windows_hook_bench; do
    WINEPREFIX="$prefix" "$root/tests/system/shell/x_session.sh" \
        "$root/tests/windows/run-wine" --display "$build/tests/$bench.exe" 2>/dev/null
done
