#!/usr/bin/env bash
# The cost of the second platform: windows.build_s, the Windows cross build from clean (configure
# and build every target, without ccache), and windows.unit_s, the Windows unit suites under Wine
# (a new Wine prefix included, as in a test run on a fresh machine); then windows.type_100_ms,
# 100 Vietnamese characters typed with SendInput into a Wine edit control on a private display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "windows bench: no mingw-w64 compiler (scripts/setup installs it)" >&2
    exit 1
fi
dir="$(mktemp -d)"
trap 'WINEPREFIX="$dir/wineprefix" "$root/tests/windows/run-wine" --stop; rm -rf "$dir"' EXIT
start=$(date +%s.%N)
CCACHE_DISABLE=1 cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
CCACHE_DISABLE=1 cmake --build "$dir" -j "$(nproc)" >/dev/null
end=$(date +%s.%N)
echo "windows.build_s: $(python3 -c "print(f'{$end - $start:.1f}')") s"

units="kit|platform|core|hotkeys|hud|insertion|bridge|audio|grok|dictation|translate|read_aloud|app"
start=$(date +%s.%N)
# Only the unit suites (their Wine prefix comes with them): the desktop tests have their own
# displays and sound servers, and would make this a different figure as they are added.
(cd "$dir" && ctest -L windows -R "^windows\.($units)$" >/dev/null)
end=$(date +%s.%N)
echo "windows.unit_s: $(python3 -c "print(f'{$end - $start:.1f}')") s"

WINEPREFIX="$dir/wineprefix" "$root/tests/system/shell/x_session.sh" \
    "$root/tests/windows/run-wine" --display "$dir/tests/windows_typing_bench.exe" 2>/dev/null
