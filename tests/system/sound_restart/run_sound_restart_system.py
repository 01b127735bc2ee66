#!/usr/bin/env python3
"""The sound server restarted under the real kivo program, inside tests/system/shell/x_session.sh.

The set-up is the dictation tests' (a PulseAudio daemon of the test's own with a null sink and a
48 kHz pipe source fed at real-time pace, the fake services transcribing with pocketsphinx and
speaking with espeak-ng, both services signed in through the session import, a GTK text field in
another process holding the focus, keys sent with XTest). Then:

  1. Right Ctrl held, the dictation streaming: the daemon is killed (SIGKILL) and started again
     with the same devices on the same socket. The dictation ends with the microphone's error row
     within a few seconds; the program lives on without spinning a core.
  2. A read-aloud playing: the daemon is stopped (SIGTERM) and started again. The read-aloud ends
     with the speakers' error row, the same way.
  3. A dictation again, and the daemon hangs (SIGSTOP): the microphone stops delivering and the
     dictation ends with the same row once the stream has been quiet for 2 s. The hung daemon is
     then killed and started again.
  4. The next read-aloud plays in full on the new daemon, and the next dictation types its text.

Every process started here is stopped by its PID.
"""
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("audio", "common", "dictation", "read_aloud"):
    sys.path.insert(0, os.path.join(HERE, "..", folder))
from run_audio_system import Failure, check  # noqa: E402
import kivo_desktop as kd  # noqa: E402
from kivo_desktop import Desktop, Mic  # noqa: E402
from run_dictation_system import SENTENCES, Session, spoken  # noqa: E402
from run_read_aloud_system import (S1, TWO_CHUNKS, LiveRecorder, correlate, cpu_ticks,  # noqa: E402
                                   double_tap_right_shift, reference_pcm, seconds_of)

MIC_ERROR = "kivo: dictation failed: Không mở được micro / Kiểm tra quyền micro và thiết bị thu âm"
SPEAKER_ERROR = "kivo: read-aloud failed: Không phát được âm thanh / Kiểm tra loa hoặc tai nghe"
# How soon after the server went away the job must have shown its error row; after it hung (the
# stream goes quiet, which counts as a failure after 2 s).
ERROR_WITHIN_S = 3.0
HUNG_ERROR_WITHIN_S = 4.0
# A program that spins on a dead connection burns a whole core; an idle one next to nothing.
IDLE_CPU = 0.25


class LogWatch:
    """Notes when a line next appears in the program's log, on the monotonic clock."""

    def __init__(self, kivo, line):
        self.kivo, self.line, self.seen = kivo, line, None
        self.before = kivo.text().count(line)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running and self.seen is None:
            if self.kivo.text().count(self.line) > self.before:
                self.seen = time.monotonic()
            time.sleep(0.02)

    def wait(self, timeout):
        self.thread.join(timeout)
        self.running = False
        if self.seen is None:
            raise Failure(f"kivo never logged {self.line!r}")
        return self.seen


def cpu_share(pid, seconds=2.0):
    """The share of one core the process used over the next `seconds`."""
    t0, c0 = time.monotonic(), cpu_ticks(pid)
    time.sleep(seconds)
    return (cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)


def server_trouble(s, trouble, within, error_line, what):
    """Makes trouble for the daemon while a job uses it; checks the job's error row and that the
    program goes on quietly."""
    watch = LogWatch(s.kivo, error_line)
    t_gone = time.monotonic()
    trouble()
    took = watch.wait(10) - t_gone
    check(took <= within, f"{what}: the error row came {took:.2f} s after the server went")
    check(Desktop.hud_visible(), f"{what}: the HUD shows it")
    s.desktop.shot(f"{what}-error")
    check(s.kivo.proc.poll() is None, f"{what}: the program lives on")
    share = cpu_share(s.kivo.proc.pid)
    check(share < IDLE_CPU, f"{what}: and does not spin ({share * 100:.0f} % of a core)")


def server_restart(s, sig, error_line, what):
    """Restarts the daemon while a job uses it."""
    server_trouble(s, lambda: s.pulse.restart(sig), ERROR_WITHIN_S, error_line, what)
    # The new daemon's pipe source needs a writer again.
    s.mic = s.keep(Mic(s.pulse))


def run(args, tmp):
    s = Session(args, tmp, {"mode": "transcribe", "pauseMs": 700})
    d = s.desktop
    recorders = []

    def recorder(name):
        folder = os.path.join(tmp, name)
        os.makedirs(folder)
        r = LiveRecorder(folder, s.pulse.env)
        recorders.append(r)
        return r

    try:
        s.fakes.control("voice", {"settings": {"tts": {"source": "espeak"}}})
        s.kivo.wait_logged("kivo: bridge Xai ready")

        # 1. The daemon dies under a held dictation.
        d.keys("down:Control_R")
        s.socket(1, frames=3)  # the microphone streams
        server_restart(s, signal.SIGKILL, MIC_ERROR, "dictation")
        d.keys("up:Control_R")

        # 2. The daemon is restarted under a read-aloud, while it speaks.
        s.field.select(TWO_CHUNKS)
        heard = recorder("first")
        double_tap_right_shift(args.keys)
        heard.wait_sound(30)
        time.sleep(1.0)
        server_restart(s, signal.SIGTERM, SPEAKER_ERROR, "read-aloud")
        heard.stop()  # its parecord went with the old daemon

        # 3. The daemon hangs under a held dictation; then it is killed and started again.
        d.keys("down:Control_R")
        s.socket(2, frames=3)
        server_trouble(s, lambda: os.kill(s.pulse.proc.pid, signal.SIGSTOP), HUNG_ERROR_WITHIN_S,
                       MIC_ERROR, "hung")
        d.keys("up:Control_R")
        s.pulse.restart(signal.SIGKILL)
        s.mic = s.keep(Mic(s.pulse))

        # 4. The next read-aloud plays in full on the new daemon.
        reference = reference_pcm(S1)
        s.field.select(S1)
        heard = recorder("second")
        double_tap_right_shift(args.keys)
        heard.wait_sound(30)
        heard.wait_quiet(1.5, seconds_of(reference) + 20)
        recording = heard.stop()
        corr, ref_s, heard_s = correlate(recording, reference)
        check(corr >= 0.8 and abs(heard_s - ref_s) <= 0.15 * ref_s,
              f"the next read-aloud plays on the new server (r = {corr:.3f}, "
              f"{heard_s:.2f} s of {ref_s:.2f} s)")
        s.wait_out_suppression()

        # And the next dictation types its text.
        s.field.clear()
        sentence = SENTENCES[0]
        d.keys("down:Control_R")
        s.socket(3)
        s.mic.say(spoken(tmp, sentence, "after"))
        s.mic.wait_said()
        time.sleep(1.0)  # the service's pause detection
        d.keys("up:Control_R")
        got = s.field.wait_for(sentence)
        check(got == sentence, f"the next dictation types its sentence ({got!r})")
        log = s.kivo.text()
        check(log.count(MIC_ERROR) == 2 and log.count(SPEAKER_ERROR) == 1,
              "and no other job failed")
    finally:
        for r in recorders:
            if r.running:
                r.stop()
        s.stop()


if __name__ == "__main__":
    sys.exit(kd.run_main({"sound-restart": run}, name="sound-restart", doc=__doc__,
                         tools=("pulseaudio", "pactl", "parecord", "espeak-ng", "sox", "xdotool",
                                "xcompmgr", "import", "xclip", "pocketsphinx_continuous")))
