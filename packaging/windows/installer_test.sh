#!/usr/bin/env bash
# The Windows installer under Wine, silently: it installs the program, the uninstaller, the
# Start-menu entry, the uninstall entry and the Run value; the installed program answers
# --version; the uninstaller removes all of that and keeps the data folder, unless given
# /DELETEDATA; /NOAUTOSTART leaves the Run value out.
# installer_test.sh <setup.exe> <run-wine>
set -euo pipefail
setup="$1"
wine="$2"
: "${WINEPREFIX:?}"
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
program_dir="$user_dir/AppData/Local/Programs/Kivo"
data_dir="$user_dir/AppData/Roaming/kivo"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kivo.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivo'

failures=0
check() {  # check <description> <command>...
    local what="$1"
    shift
    if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
absent() { ! "$@"; }
reg_has() { "$wine" reg query "$1" /v "$2"; }
reg_key() { "$wine" reg query "$1"; }

# The silent uninstaller copies itself away and returns at once; its copy ends later.
uninstall() {
    "$wine" "$program_dir/Uninstall.exe" /S "$@"
    for _ in $(seq 1 120); do
        [[ -e "$program_dir/Uninstall.exe" ]] || break
        sleep 0.5
    done
    # Let the copy finish its last steps (registry, data folder) after the files.
    sleep 2
}

rm -rf "$program_dir" "$data_dir"

echo "== install with the defaults"
"$wine" "$setup" /S
check "kivo.exe installed" test -f "$program_dir/kivo.exe"
check "WebView2Loader.dll beside it" test -f "$program_dir/WebView2Loader.dll"
check "uninstaller installed" test -f "$program_dir/Uninstall.exe"
check "Start-menu entry" test -f "$shortcut"
check "Run value" reg_has "$run_key" Kivo
check "uninstall entry" reg_has "$uninstall_key" UninstallString
has_resources() {  # the version information and the icon, as Explorer reads them
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
utf16 = lambda text: text.encode("utf-16-le")
sys.exit(0 if utf16("ProductVersion") in data and utf16("0.1.2") in data
         and b"\x89PNG" in data else 1)
PY
}
check "version and icon resources in kivo.exe" has_resources "$program_dir/kivo.exe"
version="$("$wine" "$program_dir/kivo.exe" --version | tr -d '\r')"
check "installed program answers --version ($version)" test "$version" = "Kivo 0.1.2"

echo "== uninstall, keeping the data folder"
mkdir -p "$data_dir"
echo '{}' >"$data_dir/prefs.json"
uninstall
check "program folder removed" absent test -e "$program_dir"
check "Start-menu entry removed" absent test -e "$shortcut"
check "Run value removed" absent reg_has "$run_key" Kivo
check "uninstall entry removed" absent reg_key "$uninstall_key"
check "data folder kept" test -f "$data_dir/prefs.json"

echo "== install without autostart, uninstall with the data"
"$wine" "$setup" /S /NOAUTOSTART
check "kivo.exe installed again" test -f "$program_dir/kivo.exe"
check "no Run value" absent reg_has "$run_key" Kivo
uninstall /DELETEDATA
check "program folder removed again" absent test -e "$program_dir"
check "data folder removed on request" absent test -e "$data_dir"

echo "installer: $failures failed checks"
exit $((failures == 0 ? 0 : 1))
