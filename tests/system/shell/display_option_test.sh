#!/usr/bin/env bash
# GTK's --display option (run through x_session.sh): with DISPLAY unset, `kivo --display=<it>`
# opens its windows there, and the key listener and the web processes use that display too.
set -uo pipefail
kivo="$1"
display="$DISPLAY"
log="$HOME/kivo.log"
unset DISPLAY
KIVO_DEBUG= "$kivo" --display="$display" 2>"$log" &
kivo_pid=$!
trap 'kill "$kivo_pid" 2>/dev/null' EXIT
loaded() { grep -qF "page main loaded" "$log" && grep -qF "page hud loaded" "$log"; }
for _ in $(seq 1200); do
    loaded && break
    kill -0 "$kivo_pid" 2>/dev/null || break
    sleep 0.05
done
fail() {
    echo "FAIL: $*"
    cat "$log"
    exit 1
}
loaded || fail "the pages did not load on $display"
# The listener reports its failure at once when it cannot open the display.
sleep 0.5
grep -qF "keyboard listener unavailable" "$log" && fail "the key listener did not get the display"
kill -0 "$kivo_pid" 2>/dev/null || fail "kivo ended"
echo "PASS"
