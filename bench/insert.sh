#!/usr/bin/env bash
# Insertion timings against a real GTK text field under a private Xvfb: 100 Vietnamese characters
# typed and pasted, from the insert call until the last character is in the field (the 60 ms
# settle included), the median of 5 runs; plus libxdo's own text typing at several per-key
# delays as the peer. Prints `name: value unit` lines.
set -euo pipefail
build="${KIVO_BUILD_DIR:?KIVO_BUILD_DIR must name the build folder}"
bin="$build/tests/system/insert/kivo_insert_system_tests"
if [[ ! -x "$bin" ]]; then
    echo "insert bench: $bin is missing (build first)" >&2
    exit 1
fi
if command -v dbus-run-session >/dev/null; then
    dbus-run-session -- "$bin" --bench 2>/dev/null
else
    "$bin" --bench 2>/dev/null
fi
