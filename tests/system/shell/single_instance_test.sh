#!/usr/bin/env bash
# One Kivo per desktop session (run it through x_session.sh, which gives the session its own bus):
# a second start ends at once with exit code 0, starts no key listener and makes the running
# program show its settings window; --version and --help leave the running program alone; after
# the running program is killed with SIGKILL, the next start runs normally and holds the name.
set -uo pipefail
kivo="$1"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; }
trap cleanup EXIT
logs="$HOME/logs"
mkdir -p "$logs"
fail() {
    echo "FAIL: $*"
    for f in "$logs"/*.log; do
        echo "--- $(basename "$f")"
        cat "$f"
    done
    exit 1
}
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
count() { grep -cF -- "$1" "$2"; }
logged() { grep -qF -- "$1" "$2"; }
started() { logged "page main loaded" "$1" && logged "keyboard listener running" "$1"; }
# The settings window: a visible window titled Kivo of the settings page's size (the HUD is hidden).
settings_visible() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Kivo$' 2>/dev/null); do
        [[ "$(xwininfo -id "$id" | awk '/Width:/ {print $2}')" -gt 300 ]] && return 0
    done
    return 1
}
# Starts kivo in the background with its standard error in $logs/<name>.log; sets $pid.
start() {
    KIVO_DEBUG= "$kivo" 2>"$logs/$1.log" &
    pid=$!
    pids+=("$pid")
}
# Starts kivo while another one runs and waits for its end; sets $rc and $ms.
start_again() {
    local t0
    t0=$(date +%s%N)
    KIVO_DEBUG= timeout 20 "$kivo" 2>"$logs/$1.log"
    rc=$?
    ms=$((($(date +%s%N) - t0) / 1000000))
}

# The data folder exists, so every start appends to the same debug.log.
debug_log="$XDG_CONFIG_HOME/kivo/debug.log"
mkdir -p "$(dirname "$debug_log")"
start first
first=$pid
wait_for 60 started "$logs/first.log" || fail "the first start did not come up"
settings_visible && fail "the settings window is visible after start-up"

start_again second
[[ $rc -eq 0 ]] || fail "the second start ended with exit code $rc"
echo "second start: exit code $rc after $ms ms"
((ms < 3000)) || fail "the second start took $ms ms"
logged "keyboard listener" "$logs/second.log" && fail "the second start ran a key listener"
logged "Kivo is running already" "$logs/second.log" || fail "the second start did not say why it ended"
wait_for 10 settings_visible || fail "the running program did not show its settings window"
logged "another start asked for the settings window" "$logs/first.log" ||
    fail "the running program did not log the request"
kill -0 "$first" 2>/dev/null || fail "the running program ended"
[[ $(count "keyboard listener running" "$logs/first.log") -eq 1 ]] || fail "more than one listener"
# Both processes write the shared debug.log: it too shows one listener, and the second start.
[[ $(count "keyboard listener running" "$debug_log") -eq 1 ]] || fail "debug.log does not show one listener"
logged "Kivo is running already" "$debug_log" || fail "debug.log does not show the second start"

# The informational options answer without a display and without reaching the running program.
for option in --version --help; do
    env -u DISPLAY "$kivo" "$option" >"$logs/option.out" 2>&1 || fail "$option failed: $(cat "$logs/option.out")"
done
[[ $(count "another start asked" "$logs/first.log") -eq 1 ]] || fail "--version or --help reached the running program"

# A killed program leaves nothing that blocks the next start.
kill -9 "$first"
wait "$first" 2>/dev/null
start third
third=$pid
wait_for 30 logged "on the session bus" "$logs/third.log" || fail "the start after SIGKILL did not take the name"
# ... and holds the name: a start while it is still setting up hands over to it, and it shows the
# settings once it is ready.
start_again fourth
echo "start during set-up: exit code $rc after $ms ms"
[[ $rc -eq 0 ]] || fail "a start during the new program's set-up ended with exit code $rc"
logged "keyboard listener" "$logs/fourth.log" && fail "a start during set-up ran a key listener"
wait_for 60 started "$logs/third.log" || fail "the start after SIGKILL did not come up"
logged "running already" "$logs/third.log" && fail "the start after SIGKILL found the killed program"
wait_for 10 logged "another start asked for the settings window" "$logs/third.log" ||
    fail "the new program did not get the next start's request"
wait_for 10 settings_visible || fail "the new program did not show its settings window"
kill -0 "$third" 2>/dev/null || fail "the new program ended"
echo "PASS"
