#!/usr/bin/env bash
# Start-up time and idle memory of the real program under Xvfb:
#   startup.ready: from exec until the settings page's first get_state has been answered (the
#                  page asks for its state at load; the debug log line marks the answer)
#   idle.pss:      proportional set size of kivo and all its WebKit processes, 10 s after that,
#                  both windows hidden
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
inner="$(mktemp)"
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
kivo="$1"
log="$HOME/kivo.log"
# The placeholder settings page may not ask for its state itself: ask once at load.
cat >"$HOME/ask.js" <<'JS'
addEventListener("load", () => window.kivo.invoke("get_state"));
JS
start=$(date +%s%N)
KIVO_DEBUG= KIVO_DEBUG_SCRIPT="$HOME/ask.js" "$kivo" \
    2> >(while IFS= read -r line; do echo "$(date +%s%N) $line"; done >"$log") &
pid=$!
ready=""
for _ in $(seq 3000); do
    ready="$(grep -m1 -F "command get_state from main answered" "$log" | cut -d' ' -f1 || true)"
    [[ -n "$ready" ]] && break
    sleep 0.01
done
[[ -n "$ready" ]] || { echo "startup: the settings page never got its state" >&2; kill "$pid"; exit 1; }
echo "startup.ready: $(((ready - start) / 1000000)) ms"
sleep 10
all="$pid"
frontier="$pid"
while [[ -n "$frontier" ]]; do
    next=""
    for p in $frontier; do next+=" $(pgrep -P "$p" || true)"; done
    frontier="$(echo $next)"
    all+=" $frontier"
done
kb=0
for p in $all; do
    v="$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)"
    kb=$((kb + ${v:-0}))
done
echo "idle.pss: $(awk -v k="$kb" 'BEGIN {printf "%.1f", k / 1024}') MB"
awk -v s="$start" '{ $1 = int(($1 - s) / 1000000) " ms"; print }' "$log" >&2
kill "$pid"
INNER
chmod +x "$inner"
# Only the figures reach standard output; set KIVO_BENCH_TRACE to see the timed log on stderr.
"$root/tests/system/shell/x_session.sh" "$inner" "$build/kivo" 2>"${KIVO_BENCH_TRACE:-/dev/null}" |
    grep -E "^[a-z.]+: "
