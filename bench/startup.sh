#!/usr/bin/env bash
# Start-up time and idle memory of the real program beside a bare WebKitGTK program opening the
# same windows and pages (bench/startup_peer.cpp), against the fake services: see startup.mjs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
KIVO_BINARY="$build/kivo" KIVO_STARTUP_PEER="$build/bench/kivo_startup_peer" \
    KIVO_X_SESSION="$root/tests/system/shell/x_session.sh" node "$root/bench/startup.mjs"
