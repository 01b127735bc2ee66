#!/usr/bin/env bash
# Translation through the real program under Xvfb against the fake voice service: time to the first
# translated characters in the card, from a streamed delta to the card holding it, and a
# 15,000-character selection from the double tap to the clipboard.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
# The desktop session is chatty on standard error: show it only when the run fails.
if ! KIVO_BINARY="$build/kivo" \
     KIVO_TEXT_FIELD="$build/tests/system/insert/kivo_text_field" \
     KIVO_XTEST_KEYS="$build/tests/system/keys/kivo_xtest_keys" \
     "$root/tests/system/shell/x_session.sh" node "$root/bench/translate_program.mjs" \
     2>"$errors" | grep -E "^[a-z0-9_.]+: "; then
    cat "$errors" >&2
    exit 1
fi
