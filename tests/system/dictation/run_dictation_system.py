#!/usr/bin/env python3
"""Dictation through the real kivo binary, as a person would use it.

Run inside tests/system/shell/x_session.sh (a private Xvfb, D-Bus session and HOME). This script
adds a PulseAudio daemon of its own whose default source is a 48 kHz stereo pipe fed at real-time
pace (silence, or espeak-ng speech of a sentence the fake speech service's grammar knows), the fake
services (tests/fakes, the speech socket transcribing with pocketsphinx), a GTK text field in
another process holding the keyboard focus, and Right Ctrl pressed with XTest. Kivo runs in a
private mount namespace where the fakes' test CA is the system bundle. Every process it starts is
stopped by its PID; screenshots land in --shots.

Cases:
  speech    hold Right Ctrl while a sentence plays, release: the field holds exactly the sentence
            (HUD screenshot while listening); a tap starts hands-free dictation that the next press
            ends, held down while the text arrives: nothing is typed until its release, then
            exactly the sentence; Esc during a held dictation inserts nothing and hides the HUD;
            speech that starts the instant Right Ctrl goes down reaches the service from its first
            word on (the microphone drops what nobody records, so a late start would lose it); the
            tray's "Chép lần nói gần nhất" then puts that last sentence on the clipboard.
  paste_over_image  paste mode with a 4K picture on the clipboard: the dictation is pasted and every
            form of the picture comes back byte for byte.
  failures  the service's error while listening; signed out (socket refused, account 401), with
            the settings page then showing the speech service signed out; no microphone (the sound
            server gone).
Each case ends with the check that none of the fakes' secrets (cookies, tokens, transcripts...)
reached the program's standard error or debug.log.
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import run_audio_system as au  # noqa: E402
from run_audio_system import Failure, check, silence, speech  # noqa: E402
import kivo_desktop as kd  # noqa: E402
from kivo_desktop import Desktop, wait_until  # noqa: E402

STT_PATH = "/api/ws/speech_to_text/voice_stream"
SENTENCES = [s.strip() for s in open(os.path.join(ROOT, "tests", "fakes", "sentences.txt"))
             if s.strip()]
RATE = 48000  # the pipe source, stereo s16le
SIGNED_OUT = "Chưa đăng nhập"
SIGNED_IN = "Đã đăng nhập"


def stt_sockets(fakes):
    return [x for x in fakes.log("speech")["sockets"] if x["path"] == STT_PATH]


class Session(kd.Session):
    """Everything one case runs against: the usual desktop, the speech service's socket settings."""

    def __init__(self, args, tmp, stt_settings, debug_script=None, tray=False):
        super().__init__(args, tmp)
        self.start_desktop(stt=stt_settings, compositor=True, tray=tray,
                           env={"KIVO_DEBUG_SCRIPT": debug_script} if debug_script else None,
                           wait_for=("kivo: claude account check: 200 challenged=false",
                                     "kivo: grok sign-in: In", "kivo: bridge Claude ready"))

    # One dictation's socket at the fake: the n-th since the start (1-based).
    def socket(self, n, frames=1):
        def ready():
            sockets = stt_sockets(self.fakes)
            if len(sockets) < n:
                return None
            s = sockets[n - 1]
            binary = [f for f in s["frames"] if f["binary"]]
            return s if len(binary) >= frames else None
        return wait_until(f"dictation socket {n} with {frames} frames", ready)

    def wait_out_suppression(self):
        # The program's own typing suppresses gestures for 200 ms + 4 ms a character.
        time.sleep(0.8)


def spoken(tmp, text, name):
    return silence(0.2, RATE, 2) + speech(tmp, text, RATE, 2, name) + silence(0.2, RATE, 2)


def from_first_sound(pcm, channels):
    """The speech without the silence espeak-ng puts before it: it starts with its first word."""
    samples = au.s16(pcm)
    first = next(i for i, v in enumerate(samples) if abs(v) > 500)
    first -= first % channels
    return pcm[first * 2:]


def received_audio(record):
    """The audio frames a dictation socket carried, as one 16 kHz mono s16 stream."""
    import base64
    return b"".join(base64.b64decode(f["b64"]) for f in record["frames"] if f["binary"])


def sentence_onset(tmp, sentence, record):
    """Where the sentence's first sound lies in the audio the service received, in seconds, and
    how well the sentence matched there (envelope correlation). Found from the sentence after its
    first 0.3 s, so that a start that was lost shows as a negative onset: that much is missing."""
    skip = int(0.3 / au.WINDOW_S)
    reference = from_first_sound(speech(tmp, sentence, 16000, 1, "reference"), 1)
    part = au.envelope(list(au.s16(reference)), 16000)[skip:]
    heard = au.envelope(list(au.s16(received_audio(record))), 16000)
    lag, corr = au.best_alignment(part, heard, circular=False)
    return (lag - skip) * au.WINDOW_S, corr


# --- cases --------------------------------------------------------------------------------------

def case_speech(args, tmp):
    # Pauses inside a spoken sentence stay under 0.7 s; a sentence is one utterance.
    s = Session(args, tmp, {"mode": "transcribe", "pauseMs": 700}, tray=True)
    d = s.desktop
    try:
        # Hold Right Ctrl while the sentence plays, release: the field holds the sentence.
        sentence = SENTENCES[0]
        d.keys("down:Control_R")
        record = s.socket(1)
        s.mic.say(spoken(tmp, sentence, "held"))
        s.mic.wait_said()
        time.sleep(1.0)  # the service's pause detection: the HUD shows the words
        check(Desktop.hud_visible(), "the HUD shows while listening")
        d.shot("1-listening")
        d.keys("up:Control_R")
        got = s.field.wait_for(sentence)
        check(got == sentence, f"the field holds exactly the sentence ({got!r})")
        wait_until("the HUD to hide", lambda: not Desktop.hud_visible(), timeout=5)

        record = s.socket(1)
        query = record["query"]
        check(query.get("organization_uuid") == "0a1b2c3d-org-test" and query.get("language") == "en",
              f"the session address carries the organisation and the language ({query})")
        texts = [f["text"] for f in record["frames"] if not f["binary"]]
        check(texts[0] == '{"type":"KeepAlive"}' and texts[-1] == '{"type":"CloseStream"}',
              f"KeepAlive at the open, CloseStream at the end ({texts})")
        sizes = [f["length"] for f in record["frames"] if f["binary"]]
        check(all(n == 3200 for n in sizes[:-1]) and 0 < sizes[-1] <= 3200,
              f"100 ms frames of 16 kHz mono, then the rest ({len(sizes)} frames)")
        check(record["close"] is not None, "the socket was closed")
        s.wait_out_suppression()

        # A tap starts hands-free dictation; the next press ends it.
        s.field.clear()
        d.keys("down:Control_R", "sleep:80", "up:Control_R")
        s.socket(2)
        sentence = SENTENCES[3]
        s.mic.say(spoken(tmp, sentence, "hands-free"))
        s.mic.wait_said()
        time.sleep(1.0)
        check(Desktop.hud_visible(), "hands-free dictation listens after the key went up")
        d.shot("2-hands-free")
        # The next press ends it, and stays down while the text arrives: typed with Control
        # held, the words would reach the field as Ctrl shortcuts. Nothing goes out until the
        # release; then exactly the sentence.
        d.keys("down:Control_R")
        wait_until("the dictation to finish", lambda: not Desktop.hud_visible(), timeout=10)
        time.sleep(0.5)
        got = s.field.get()
        check(got == "", f"nothing is typed while Right Ctrl is held ({got!r})")
        d.keys("up:Control_R")
        got = s.field.wait_for(sentence)
        check(got == sentence, f"the release lets exactly the sentence through ({got!r})")
        s.wait_out_suppression()

        # Esc during a held dictation: nothing typed, the HUD hidden.
        s.field.clear()
        d.keys("down:Control_R")
        s.socket(3)
        s.mic.say(spoken(tmp, SENTENCES[2], "cancelled"))
        s.mic.wait_said()
        time.sleep(0.5)
        d.keys("down:Escape", "up:Escape", "sleep:100", "up:Control_R")
        wait_until("the HUD to hide after Esc", lambda: not Desktop.hud_visible(), timeout=5)
        wait_until("the cancelled socket to close", lambda: s.socket(3)["close"] is not None)
        time.sleep(1.5)
        got = s.field.get()
        check(got == "", f"Esc inserted nothing ({got!r})")
        d.shot("3-after-esc")
        s.wait_out_suppression()

        # Speech that starts the instant Right Ctrl goes down, with no wait for the socket: the
        # first word reaches the service.
        s.field.clear()
        sentence = SENTENCES[1]
        d.keys("down:Control_R")
        s.mic.say(from_first_sound(speech(tmp, sentence, RATE, 2, "at-once"), 2)
                  + silence(0.4, RATE, 2))
        s.mic.wait_said()
        time.sleep(1.0)
        d.keys("up:Control_R")
        got = s.field.wait_for(sentence)
        onset, corr = sentence_onset(tmp, sentence, s.socket(4))
        check(corr >= 0.8, f"the service heard the sentence ({corr:.2f} correlation)")
        # One envelope window of leeway.
        check(onset > -0.03, f"from its first sound on ({onset * 1000:.0f} ms: below 0 is lost)")
        check(got == sentence, f"and the field holds the whole sentence ({got!r})")

        # The tray's "Chép lần nói gần nhất" (after "Cài đặt…") copies the last dictation.
        s.wait_out_suppression()
        s.tray.choose(2)
        wait_until("the last dictation on the clipboard",
                   lambda: Desktop.clipboard() == sentence, timeout=10)
        s.check_no_secrets()
    except Failure:
        for i, record in enumerate(stt_sockets(s.fakes)):
            print(f"--- socket {i + 1} heard:", record.get("heard"))
        raise
    finally:
        s.stop()


def case_paste_over_image(args, tmp):
    """Paste mode with a 4K picture on the clipboard: the dictation is pasted and the picture comes
    back byte for byte."""
    prefs = os.path.join(os.environ["XDG_CONFIG_HOME"], "kivo", "prefs.json")
    os.makedirs(os.path.dirname(prefs), exist_ok=True)
    with open(prefs, "w") as f:
        json.dump({"stt_language": "en", "voice": "eve", "translate_target": "auto",
                   "insert_mode": "paste"}, f)
    s = Session(args, tmp, {"mode": "transcribe", "pauseMs": 700})
    d = s.desktop
    try:
        check(s.field.ask("copy_image 3840 2160") == "ok", "a 4K picture is on the clipboard")
        before = {t: xclip_read(t) for t in ("image/bmp", "image/x-bmp", "image/png")}
        check(all(before.values()) and len(before["image/bmp"]) > 3840 * 2160 * 3,
              "the picture is offered as bitmaps and PNG")
        sentence = SENTENCES[1]
        d.keys("down:Control_R")
        s.socket(1)
        s.mic.say(spoken(tmp, sentence, "over-image"))
        s.mic.wait_said()
        time.sleep(1.0)
        d.keys("up:Control_R")
        got = s.field.wait_for(sentence, timeout=15)
        check(got == sentence, f"the dictation reached the field ({got!r})")
        time.sleep(3.5)  # the clipboard is given back at most 3 s after Ctrl+V
        for target, data in before.items():
            back = xclip_read(target)
            check(back == data, f"{target} came back byte for byte "
                                f"({len(back or b'')} bytes, {len(data)} before)")
        s.check_no_secrets()
    finally:
        s.stop()


def xclip_read(target):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                       capture_output=True, timeout=20)
    return r.stdout if r.returncode == 0 else None


def case_failures(args, tmp):
    report = os.path.join(ROOT, "tests", "system", "accounts", "report_state.js")
    s = Session(args, tmp, {"mode": "scripted"}, debug_script=report)
    d = s.desktop

    def release():
        # Held for longer than a tap, which would leave the gesture in hands-free dictation.
        time.sleep(0.5)
        d.keys("up:Control_R")

    try:
        def settings_shows():
            text = Desktop.clipboard()
            try:
                return json.loads(text)["claude"] if text else None
            except ValueError:
                return None
        wait_until("the settings page to show the speech service signed in",
                   lambda: settings_shows() == SIGNED_IN)

        # The service's error message while listening.
        s.fakes.control("speech", {"settings": {"stt": {"transcripts": [
            {"afterFrames": 3, "message": {"type": "TranscriptError"}}]}}})
        d.keys("down:Control_R")
        s.kivo.wait_logged("kivo: dictation failed: Claude báo lỗi khi chép lời / Thử lại sau giây lát")
        check(Desktop.hud_visible(), "the HUD shows the service's error")
        d.shot("4-service-error")
        release()
        wait_until("the error to hide by itself", lambda: not Desktop.hud_visible(), timeout=6)
        check(s.field.get() == "", "nothing was typed")
        s.fakes.control("speech", {"settings": {"stt": {"transcripts": []}}})

        # Signed out: the socket is refused (401) and the account check answers 401.
        s.fakes.control("speech", {"signOut": True})
        d.keys("down:Control_R")
        s.kivo.wait_logged("kivo: dictation failed: Không chép được lời / "
                      "Chưa đăng nhập Claude: mở Cài đặt từ khay hệ thống")
        s.kivo.wait_logged("kivo: claude account check: 401 challenged=false")
        check(Desktop.hud_visible(), "the HUD shows that the user is signed out")
        d.shot("5-signed-out")
        release()
        wait_until("the settings page to show the speech service signed out",
                   lambda: settings_shows() == SIGNED_OUT, timeout=10)
        rejected = [x for x in stt_sockets(s.fakes) if x.get("rejected")]
        check(len(rejected) == 1 and rejected[0]["rejected"] == 401, "the socket was refused")
        wait_until("the error to hide by itself", lambda: not Desktop.hud_visible(), timeout=6)

        # No microphone: no sound server offers one any more. (A PulseAudio server with no source
        # at all, sink monitors included, crashes the audio library while it lists the devices.)
        s.mic.stop()
        s.pulse.stop()
        d.keys("down:Control_R")
        s.kivo.wait_logged("kivo: dictation failed: Không mở được micro / "
                      "Kiểm tra quyền micro và thiết bị thu âm", timeout=20)
        check(Desktop.hud_visible(), "the HUD shows the microphone error")
        d.shot("6-no-microphone")
        release()
        check(s.field.get() == "", "nothing was typed")
        s.check_no_secrets()
    finally:
        s.stop()


# --- benchmarks -------------------------------------------------------------------------------

BENCH_TEXT = "the quick brown fox jumps over the lazy dog and runs far off"  # 60 characters


def key_sent(desktop, step):
    """Sends one key step; CLOCK_MONOTONIC and wall-clock seconds once it has gone out."""
    proc = subprocess.Popen([desktop.keys_program, os.environ["DISPLAY"], step],
                            stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()  # printed after the event was flushed to the server
    sent = (time.monotonic(), time.time())
    proc.wait()
    return sent


def tree_cpu_seconds(root):
    """CPU seconds used so far by a process and every process below it."""
    tick = os.sysconf("SC_CLK_TCK")
    procs = {pid: (int(f[1]), (int(f[11]) + int(f[12])) / tick)
             for pid, f in kd.processes().items()}
    total = 0.0
    for pid, (_, cpu) in procs.items():
        p, hops = pid, 0
        while p > 1 and hops < 64:
            if p == root:
                total += cpu
                break
            p, hops = procs.get(p, (0, 0))[0], hops + 1
    return total


def case_bench(args, tmp):
    """dictation.first_frame_ms: Right Ctrl pressed (XTest) to the first audio frame at the fake;
    dictation.release_to_text_ms: released to the last of 60 characters in the field, the fake
    answering CloseStream at once; dictation.cpu: the program's process tree during 10 s of held
    dictation of spoken sentences, in percent of one core. Medians of 5 runs for the first two.
    KIVO_BENCH_QUICK: one run and 2 s of dictation, only to check that the benchmark works."""
    import statistics
    quick = bool(os.environ.get("KIVO_BENCH_QUICK"))
    s = Session(args, tmp, {"mode": "scripted", "final": [
        {"type": "TranscriptText", "data": BENCH_TEXT}, {"type": "TranscriptEndpoint"}]})
    d = s.desktop
    try:
        first, to_text = [], []
        runs = 1 if quick else 5
        for n in range(1, runs + 1):
            s.field.clear()
            _, pressed = key_sent(d, "down:Control_R")
            record = s.socket(n)
            first.append(next(f["at"] for f in record["frames"] if f["binary"]) - pressed * 1000)
            time.sleep(0.6)
            s.field.proc.stdin.write(f"await {len(BENCH_TEXT)}\n")
            s.field.proc.stdin.flush()
            released, _ = key_sent(d, "up:Control_R")
            answer = s.field.proc.stdout.readline().split()
            if len(answer) != 2 or answer[0] != "at":
                raise Failure(f"the text field answered {answer}")
            to_text.append(int(answer[1]) / 1000 - released * 1000)
            check(s.field.get() == BENCH_TEXT, "the field holds the final transcript")
            s.wait_out_suppression()

        s.fakes.control("speech", {"settings": {"stt": {"mode": "transcribe"}}})
        sentence = spoken(tmp, SENTENCES[0], "cpu")
        d.keys("down:Control_R")
        s.socket(runs + 1)
        for _ in range(4):
            s.mic.say(sentence)
        time.sleep(1.0)
        cpu0, t0 = tree_cpu_seconds(s.kivo.proc.pid), time.monotonic()
        time.sleep(2.0 if quick else 10.0)
        cpu1, t1 = tree_cpu_seconds(s.kivo.proc.pid), time.monotonic()
        d.keys("up:Control_R")

        print(f"dictation.first_frame_ms: {statistics.median(first):.0f} ms")
        print(f"dictation.release_to_text_ms: {statistics.median(to_text):.0f} ms")
        print(f"dictation.cpu: {100 * (cpu1 - cpu0) / (t1 - t0):.1f} %")
    finally:
        s.stop()


CASES = {"speech": case_speech, "failures": case_failures, "paste_over_image": case_paste_over_image,
         "bench": case_bench}


if __name__ == "__main__":
    sys.exit(kd.run_main(CASES, name="dictation", doc=__doc__,
                         tools=("pulseaudio", "pactl", "espeak-ng", "sox", "xdotool", "xcompmgr",
                                "import", "xclip", "pocketsphinx_continuous")))
