#!/usr/bin/env bash
# The real kivo binary in a desktop session (run it through x_session.sh): both windows exist and
# stay hidden after start-up; the settings page answers get_state and stores preferences; the
# tray menu's "Cài đặt…" shows the settings window; closing it hides it and the program lives on;
# a left click on the icon shows it again; "Thoát Kivo" ends the program with exit code 0; the
# copied text is in neither standard error nor debug.log.
# Screenshots go to $KIVO_SHOTS_DIR when it is set.
set -uo pipefail
kivo="$1"
x_close="$2"
log="$HOME/kivo.log"
pids=()
kivo_pid=""

fail() {
    echo "FAIL: $*"
    echo "--- kivo log"
    cat "$log" 2>/dev/null
    exit 1
}
cleanup() {
    [[ -n "$kivo_pid" ]] && kill "$kivo_pid" 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
}
trap cleanup EXIT
# Polls a command for up to $1 seconds.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
shot() { [[ -n "${KIVO_SHOTS_DIR:-}" ]] && mkdir -p "$KIVO_SHOTS_DIR" && import -window root "$KIVO_SHOTS_DIR/$1.png"; return 0; }
logged() { grep -qF -- "$1" "$log"; }
icon_id=""
# Visible windows titled Kivo, leaving out the tray icon (an embedded window with the same title).
visible_kivo() {
    xdotool search --onlyvisible --name '^Kivo$' 2>/dev/null | while read -r id; do
        [[ -n "$icon_id" && "$id" -eq "$icon_id" ]] || echo "$id"
    done
}
none_visible() { [[ -z "$(visible_kivo)" ]]; }
some_visible() { [[ -n "$(visible_kivo)" ]]; }

trayer --edge bottom --align left --widthtype request --height 32 --SetDockType false \
    --expand false --transparent false >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)

# Drives the real settings page through the page API once it has loaded.
cat >"$HOME/drive.js" <<'JS'
addEventListener("load", async () => {
  const state = await window.kivo.invoke("get_state");
  await window.kivo.invoke("set_prefs", { prefs: { ...state.prefs, voice: "ara" } });
  await window.kivo.invoke("copy_text", { text: "Bản dịch đã chép ✓" });
});
JS
KIVO_DEBUG= KIVO_DEBUG_SCRIPT="$HOME/drive.js" "$kivo" 2>"$log" &
kivo_pid=$!

wait_for 60 logged "page main loaded kivo://app/index.html" || fail "the settings page never loaded"
wait_for 30 logged "page hud loaded kivo://app/hud.html" || fail "the HUD page never loaded"
# The tray icon: the XEmbed window trayer holds.
geometry=""
find_icon() {
    local line
    line="$(xwininfo -root -tree | grep -F '("kivo" "kivo")' | head -n1)"
    geometry="$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+' <<<"$line")"
    icon_id="$(awk '{print $1}' <<<"$line")"
    [[ -n "$geometry" ]]
}
wait_for 20 find_icon || fail "no tray icon"
read -r size abs <<<"$geometry"
w="${size%%x*}"
h="${size#*x}"
h="${h%%+*}"
ax="$(cut -d+ -f2 <<<"$abs")"
ay="$(cut -d+ -f3 <<<"$abs")"
cx=$((ax + w / 2))
cy=$((ay + h / 2))
none_visible || fail "a window is visible after start-up"

wait_for 30 logged "command set_prefs from main answered" || fail "set_prefs was not answered"
logged "command get_state from main answered" || fail "get_state was not answered"
prefs="$XDG_CONFIG_HOME/kivo/prefs.json"
grep -q '"voice": "ara"' "$prefs" || fail "prefs.json does not hold the new voice: $(cat "$prefs" 2>&1)"

# copy_text from the page: the program owns the clipboard and serves it to other clients.
wait_for 30 logged "command copy_text from main answered" || fail "copy_text was not answered"
clip="$(timeout 5 xclip -o -selection clipboard 2>&1 || true)"
[[ "$clip" == "Bản dịch đã chép ✓" ]] || fail "the clipboard holds '$clip', not the copied text"

sleep 0.5
shot 1-started

# Right click: the menu; its first item is the settings.
xdotool mousemove "$cx" "$cy" click 3
sleep 0.7
shot 2-menu
xdotool key Down Return
wait_for 10 some_visible || fail "Cài đặt… did not show the settings window"
sleep 0.5
shot 3-settings
main_window="$(visible_kivo | head -n1)"

# Closing the settings window hides it; the program lives on.
"$x_close" "$main_window"
wait_for 10 none_visible || fail "closing did not hide the settings window"
kill -0 "$kivo_pid" 2>/dev/null || fail "the program ended when its window was closed"
shot 4-closed

# A left click on the icon shows the settings again.
xdotool mousemove "$cx" "$cy" click 1
wait_for 10 some_visible || fail "a left click on the icon did not show the settings window"

# Quit from the menu: exit code 0.
xdotool mousemove "$cx" "$cy" click 3
sleep 0.7
xdotool key Down Down Return
for _ in $(seq 200); do kill -0 "$kivo_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$kivo_pid" 2>/dev/null && fail "Thoát Kivo did not end the program"
wait "$kivo_pid"
rc=$?
kivo_pid=""
[[ $rc -eq 0 ]] || fail "exit code $rc after Thoát Kivo"

# The text the page copied is the user's: it is in neither diagnostic log.
printf 'copied text\t%s\n' "Bản dịch đã chép ✓" >"$HOME/secrets.tsv"
leaks="$("$(dirname "$0")/../secrets/check_secrets.sh" "$HOME/secrets.tsv" "$log" \
    "$XDG_CONFIG_HOME/kivo/debug.log" 2>&1)" || fail "$leaks"
echo "PASS"
