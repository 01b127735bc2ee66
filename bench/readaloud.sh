#!/usr/bin/env bash
# Read-aloud through the real program against the fake voice service (espeak-ng speech, every
# block sent as soon as it is made), in a private desktop session with a PulseAudio null sink:
#   readaloud.first_audio_ms  from the Right Shift double tap to the first sound at the sink
#   readaloud.stop_ms         from Esc to silence at the sink
#   readaloud.cpu             CPU of the program's processes while reading, % of one core
# Each is the median of five readings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
"$root/tests/system/shell/x_session.sh" python3 "$root/tests/system/read_aloud/run_read_aloud_system.py" \
    --kivo "$build/kivo" --field "$build/tests/system/insert/kivo_text_field" \
    --keys "$build/tests/system/keys/kivo_xtest_keys" --case bench 2>/dev/null | grep '^readaloud\.'
