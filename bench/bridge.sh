#!/usr/bin/env bash
# Bridge latency, fetch round trip and relay CPU through the program's own WebKitGTK bridge page
# under Xvfb, against the fake services; a direct Node client is the peer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
# The desktop session is chatty on standard error: show it only when the run fails.
if ! KIVO_BRIDGE_DRIVER="$build/tests/system/bridge/kivo_bridge_driver" \
     KIVO_X_SESSION="$root/tests/system/shell/x_session.sh" \
     node "$root/tests/system/bridge/bench.mjs" 2>"$errors"; then
    cat "$errors" >&2
    exit 1
fi
