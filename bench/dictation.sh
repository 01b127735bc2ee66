#!/usr/bin/env bash
# Dictation through the real program against the fake services, in a private desktop session with
# a PulseAudio microphone of its own: Right Ctrl to the first audio frame at the service, release
# to the last character in a GTK field, and the CPU of the program's process tree while listening.
# Prints `name: value unit` lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:?KIVO_BUILD_DIR must name the build folder}"
field="$build/tests/system/insert/kivo_text_field"
keys="$build/tests/system/keys/kivo_xtest_keys"
for f in "$build/kivo" "$field" "$keys"; do
    if [[ ! -x "$f" ]]; then
        echo "dictation bench: $f is missing (build first)" >&2
        exit 1
    fi
done
shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT
"$root/tests/system/shell/x_session.sh" python3 "$root/tests/system/dictation/run_dictation_system.py" \
    --case bench --kivo "$build/kivo" --field "$field" --keys "$keys" --shots "$shots" 2>/dev/null \
    | grep -E '^dictation\.'
