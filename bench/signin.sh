#!/usr/bin/env bash
# Sign-in check round trips (speech account check, voice token request) through the program's own
# WebKitGTK bridge pages under Xvfb, against the fake services.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
# The desktop session is chatty on standard error: show it only when the run fails.
if ! KIVO_BRIDGE_DRIVER="$build/tests/system/bridge/kivo_bridge_driver" \
     KIVO_X_SESSION="$root/tests/system/shell/x_session.sh" \
     node "$root/tests/system/accounts/bench.mjs" 2>"$errors"; then
    cat "$errors" >&2
    exit 1
fi
