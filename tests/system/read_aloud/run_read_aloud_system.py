#!/usr/bin/env python3
"""Read-aloud through the real kivo program, run inside x_session.sh (Xvfb, D-Bus, temporary HOME).

Each case starts its own PulseAudio daemon (a null sink whose monitor is recorded with parecord),
the fake services (the voice service speaking each request's text with espeak-ng), a compositor,
and the kivo binary in a private mount namespace that trusts the fakes' test CA. The voice session
cookie reaches the program's bridge page with its start document. A GTK text field in another
process holds the selection; the user's double tap of Right Shift and Esc are sent with XTest.

Cases:
  listen       the selection is spoken (envelope correlation with the fake's own rendering, length),
               the HUD shows loading, then playing, then hides (screenshots)
  esc          Esc in the middle of the second chunk: silence at the sink within 100 ms of the key
  esc-stream   Esc while the service still streams the first of three chunks: the program gives
               the stream up within 100 ms of the key and asks for no further chunk
  speak-test   "Nghe thử" in the settings page reads the sample sentence with the stored voice
  rate-limit   a 429 on the third chunk: the first two chunks play, then the HUD hides
  bench        prints readaloud.first_audio_ms, readaloud.stop_ms and readaloud.cpu

Each case ends with the check that none of the fakes' secrets reached the program's standard
error or debug.log. Every process started here is stopped by its PID.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import run_audio_system as au  # noqa: E402  (PulseAudio daemon, signals, correlation)

from run_audio_system import Failure, check, stop_pid  # noqa: E402
import kivo_desktop as kd  # noqa: E402

RATE = 24000
WINDOW_S = au.WINDOW_S  # envelope window, 20 ms
# Where the HUD sits on the 1280 × 800 screen: 440 × 96, centred, bottom 110 px above the bottom.
HUD_BOX = (420, 594, 440, 96)
SAMPLE_SENTENCE = "Xin chào, đây là giọng đọc của Kivo."
CLUSTER = "https://us-east-1.api.x.ai"

# Two chunks: the first sentence is more than a third of the first chunk's limit (240), and the
# second ends past it, so the first chunk is the first sentence alone.
S1 = "The quick brown fox jumps over the lazy dog, and then it runs back home across the field."
S2 = ("Please read this second sentence out loud, slowly and clearly, so that everybody sitting "
      "at the back of the room can hear every single word of it without any trouble.")
# Three chunks without a minute of speech each: spaces, which the splitter counts and espeak-ng
# does not speak, push the third sentence past the second chunk's limit (1600).
S3 = "Thank you for listening to the end."
TWO_CHUNKS = S1 + " " + S2
THREE_CHUNKS = S1 + " " + S2 + " " * 1500 + S3


# --- audio -------------------------------------------------------------------------------------

def reference_pcm(text):
    """What the fake streams for `text`: espeak-ng, then sox to 24 kHz mono s16le, no dither."""
    wav = subprocess.run(["espeak-ng", "-v", "en-us", "--stdout", "--stdin"], input=text.encode(),
                         capture_output=True, check=True).stdout
    return subprocess.run(["sox", "-t", "wav", "-", "-D", "-r", str(RATE), "-c", "1", "-b", "16",
                           "-e", "signed-integer", "-t", "raw", "-"], input=wav,
                          capture_output=True, check=True).stdout


def seconds_of(pcm):
    return len(pcm) / 2 / RATE


class LiveRecorder:
    """parecord on the null sink's monitor (24 kHz mono s16le). A thread follows the file as it
    grows, so the test knows when sound starts and stops as it happens, on the monotonic clock:
    sample i was recorded at start + i / RATE (start estimated from the file's growth)."""

    THRESHOLD = 300  # RMS of a 20 ms window: above it, sound

    def __init__(self, tmp, env):
        self.path = os.path.join(tmp, "sink.raw")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["parecord", "--raw", "--latency-msec=10", "-d", "kivo_out.monitor", f"--rate={RATE}",
             "--channels=1", "--format=s16le"], env=env, stdout=self.out)
        self.start = None
        self.loud = []  # window indices above the threshold
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 10
        while self.start is None:
            if time.monotonic() > deadline:
                raise Failure("parecord records nothing")
            time.sleep(0.02)

    def _follow(self):
        window = int(RATE * WINDOW_S) * 2
        done = 0
        with open(self.path, "rb") as f:
            while self.running:
                size = os.path.getsize(self.path)
                now = time.monotonic()
                if size > 0:
                    # Data is written at or after it was recorded: the earliest estimate is best.
                    estimate = now - size / 2 / RATE
                    with self.lock:
                        self.start = estimate if self.start is None else min(self.start, estimate)
                while size - done >= window:
                    f.seek(done)
                    env = au.envelope(list(au.s16(f.read(window))), RATE)[0]
                    if env > self.THRESHOLD:
                        with self.lock:
                            self.loud.append(done // window)
                    done += window
                time.sleep(0.005)

    def time_of_window(self, i):
        with self.lock:
            return self.start + i * WINDOW_S

    def first_sound(self):
        with self.lock:
            return self.loud[0] if self.loud else None

    def last_sound(self):
        with self.lock:
            return self.loud[-1] if self.loud else None

    def wait_sound(self, timeout):
        deadline = time.monotonic() + timeout
        while self.first_sound() is None:
            if time.monotonic() > deadline:
                raise Failure("nothing was heard at the sink")
            time.sleep(0.005)
        return self.time_of_window(self.first_sound())

    def wait_quiet(self, quiet_s, timeout):
        """Waits until the sink has been silent for quiet_s after some sound."""
        deadline = time.monotonic() + timeout
        while True:
            last = self.last_sound()
            if last is not None and time.monotonic() - self.time_of_window(last + 1) > quiet_s:
                return self.time_of_window(last + 1)
            if time.monotonic() > deadline:
                raise Failure("the sink never fell silent")
            time.sleep(0.02)

    def stop(self):
        stop_pid(self.proc, signal.SIGINT)
        self.running = False
        self.thread.join()
        self.out.close()
        with open(self.path, "rb") as f:
            return list(au.s16(f.read()))


# --- the fakes and the program ------------------------------------------------------------------

def tts_requests(fakes):
    """The speech synthesis requests so far: {request, cluster, body, bytes}."""
    return [r["tts"] for r in fakes.log("voice")["requests"] if r.get("tts")]


def sign_in_bridges(fakes):
    """A voice session whose cookie the bridge page's start document sets. The speech service's
    account check answers signed in too, so that the program starts with its settings window
    hidden and the text field keeps the focus."""
    fakes.control("speech", {"rule": {"method": "GET", "path": "/api/account", "status": 200,
                                      "body": "{}"}})
    cookies = fakes.control("voice", {"signIn": True})["cookies"]
    fakes.control("voice", {"rule": {"method": "GET", "host": fakes.hosts["voice"],
                                     "path": "/robots.txt", "status": 200,
                                     "body": "User-agent: *\nDisallow:\n",
                                     "headers": {"content-type": "text/plain",
                                                 "set-cookie": [c["header"] for c in cookies]}}})


def keys(program, *steps):
    subprocess.run([program, os.environ["DISPLAY"], *steps], check=True, stdout=subprocess.DEVNULL)


def double_tap_right_shift(program):
    keys(program, "down:Shift_R", "up:Shift_R", "sleep:80", "down:Shift_R", "up:Shift_R")
    return time.monotonic()


class Screens:
    """Screenshots of the HUD's area, taken over and over on a thread, each with its time."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "shots")
        os.makedirs(self.dir)
        self.shots = []  # (monotonic time, path)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def grab(self, name):
        x, y, w, h = HUD_BOX
        path = os.path.join(self.dir, name + ".rgb")
        t = time.monotonic()
        subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                        "-depth", "8", "rgb:" + path], check=True)
        return (t + time.monotonic()) / 2, path

    def _run(self):
        n = 0
        while self.running:
            self.shots.append(self.grab(f"{n:04d}"))
            n += 1
            time.sleep(0.02)  # leaves the machine to the program

    def stop(self):
        self.running = False
        self.thread.join()

    def between(self, t0, t1):
        return [(t, p) for t, p in self.shots if t0 <= t <= t1]


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def keep_png(rgb_path, out_dir, name):
    if not out_dir:
        return
    os.makedirs(out_dir, exist_ok=True)
    x, y, w, h = HUD_BOX
    subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", "rgb:" + rgb_path,
                    os.path.join(out_dir, name + ".png")], check=True)


# --- one session -------------------------------------------------------------------------------

class Session(kd.Session):
    """The usual desktop without a microphone: the voice service's session cookie reaches the
    program's bridge page with its start document, the selection (if any) is in the text field,
    and what the program plays is recorded live from the sink's monitor."""

    def __init__(self, args, tmp, tts_settings, drive_script=None, prefs=None, text=None):
        super().__init__(args, tmp)
        self.recorder = None
        self.recording = []
        env = {}
        if prefs is not None:
            folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "kivo")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "prefs.json"), "w") as f:
                json.dump(prefs, f)
        if drive_script:
            env["KIVO_DEBUG_SCRIPT"] = os.path.join(tmp, "drive.js")
            with open(env["KIVO_DEBUG_SCRIPT"], "w") as f:
                f.write(drive_script)
        self.start_desktop(mic=False, voice={"tts": tts_settings}, sign_in=sign_in_bridges,
                           compositor=True, env=env, field=text is not None,
                           wait_for=("kivo: bridge Xai ready", "page hud loaded"))
        try:
            if text is not None:
                self.field.select(text)
            self.recorder = LiveRecorder(self.tmp, self.pulse.env)
            self.on_stop(self._keep_recording)
        except BaseException:
            self.stop()
            raise

    def _keep_recording(self):
        if self.recorder.running:
            self.recording = self.recorder.stop()

    def close(self):
        self.stop()


def correlate(recorded, reference):
    """How closely the recorded sound follows the reference, and both sound lengths (s).

    The reference's speech is taken 2 s at a time; each piece is aligned where it fits best
    within 0.5 s of where the previous one ended, and the pieces' envelope correlations are
    averaged by length. A device that skips a beat on a busy machine shifts what follows without
    changing what was played; a wrong or garbled sound still correlates poorly."""
    ref_env = au.envelope(list(au.s16(reference)), RATE)
    rec_env = au.envelope(recorded, RATE)
    threshold = max(ref_env) * 0.05
    r0, r1 = au.sound_span(ref_env, threshold)
    h0, h1 = au.sound_span(rec_env, threshold)
    ref_s = (r1 - r0) * WINDOW_S
    if h0 is None:
        return 0.0, ref_s, 0.0
    piece, slack = int(2.0 / WINDOW_S), int(0.5 / WINDOW_S)
    offset = h0 - r0  # recorded window = reference window + offset
    total = weight = 0.0
    for start in range(r0, r1 + 1, piece):
        part = ref_env[start:min(start + piece, r1 + 1)]
        if len(part) < 10:
            break
        fits = [(au.pearson(part, rec_env[at:at + len(part)]), k)
                for k in range(-slack, slack + 1)
                for at in [start + offset + k] if 0 <= at and at + len(part) <= len(rec_env)]
        corr, shift = max(fits, default=(0.0, 0))
        total += corr * len(part)
        weight += len(part)
        offset += shift
    return total / weight, ref_s, (h1 - h0) * WINDOW_S


# --- cases -------------------------------------------------------------------------------------

class Watched:
    """One read-aloud of a selection, watched: screenshots of the HUD throughout, the times of the
    double tap, of the first sound and of the silence after the last one, the speech requests at
    the fake, and the sound recorded at the sink. The session is over once it is made."""

    def __init__(self, args, tmp, tts_settings, text, reference, after_s):
        s = Session(args, tmp, tts_settings, text=text)
        try:
            self.screens = Screens(tmp)
            time.sleep(0.5)
            self.t_key = double_tap_right_shift(args.keys)
            s.kivo.wait_logged("kivo: key action Listen", 10)
            self.t_sound = s.recorder.wait_sound(20)
            self.t_end = s.recorder.wait_quiet(1.5, seconds_of(reference) + 30)
            time.sleep(after_s)
            self.screens.stop()
            self.tts = tts_requests(s.fakes)
            s.check_no_secrets()
        finally:
            s.close()
        self.recording = s.recording


def case_listen(args, tmp):
    reference = reference_pcm(S1) + reference_pcm(S2)
    # A service that takes a moment to start speaking, as a real one does: the loading row shows.
    w = Watched(args, tmp, {"source": "espeak", "byRequest": {"1": {"delayMs": 700}}},
                TWO_CHUNKS, reference, 0.5)
    screens, t_key, t_sound, t_end, tts = w.screens, w.t_key, w.t_sound, w.t_end, w.tts
    check(len(tts) == 2, f"two chunks were requested ({len(tts)})")
    check([t["body"]["text"] for t in tts] == [S1, S2], "the selection's two sentences, in order")
    check([t["body"]["optimize_streaming_latency"] for t in tts] == [1, 0],
          "only the first asks for the lowest latency")
    check(all(t["cluster"] == CLUSTER for t in tts), f"x-cluster is {CLUSTER}")
    check(all(t["body"]["voice_id"] == "eve" for t in tts), "with the default voice")

    corr, ref_s, heard_s = correlate(w.recording, reference)
    check(corr >= 0.9, f"the sink's sound follows the fake's rendering (r = {corr:.3f})")
    check(abs(heard_s - ref_s) <= 0.1 * ref_s,
          f"and lasts as long ({heard_s:.2f} s heard, {ref_s:.2f} s rendered)")

    # The HUD: not there before the tap; loading until the first sound; playing while the speech
    # goes on; gone after it. Each shot is compared whole with the others, so a phase counts
    # however briefly it lasted, as long as one shot saw it.
    base = screens.between(0, t_key - 0.2)[-1][1]
    shots = screens.between(t_key, float("inf"))
    shown = [(t, p) for t, p in shots if not same(p, base)]
    check(shown, "the HUD showed")
    t_loading, loading = shown[0]
    mid = (t_sound + t_end) / 2
    t_playing, playing = min(shown, key=lambda tp: abs(tp[0] - mid))
    check(t_loading < t_sound, "first while nothing was heard yet")
    check(abs(t_playing - mid) < 0.5 and not same(playing, loading),
          "then with another text while the speech played")
    check(all(t < t_end + 0.6 for t, _ in shown), "and not after it")
    check(same(shots[-1][1], base), "it is hidden at the end")
    for name, path in (("0-before", base), ("1-loading", loading), ("2-playing", playing),
                       ("3-after", shots[-1][1])):
        keep_png(path, args.shots, "listen-" + name)


def loud_moment(pcm, lo_s, hi_s):
    """Seconds into `pcm`, between lo_s and hi_s, where its speech is loud from 0.2 s before to
    0.2 s after: Esc there surely interrupts sound, not a pause between words."""
    env = au.envelope(list(au.s16(pcm)), RATE)
    need = int(0.2 / WINDOW_S)
    lo, hi = int(lo_s / WINDOW_S) + need, int(hi_s / WINDOW_S) - need
    return max(range(lo, hi), key=lambda i: min(env[i - need:i + need])) * WINDOW_S


def esc_at(args, s, reference, at_s):
    """Double tap, then Esc when the sink plays `at_s` seconds into the reference.
    Returns (t_esc, t_silent, whether the sink was playing in the 100 ms before the key, the key's
    wall-clock time in milliseconds, to compare with the fake's times)."""
    ref_env = au.envelope(list(au.s16(reference)), RATE)
    ref_first = next(i for i, v in enumerate(ref_env) if v > LiveRecorder.THRESHOLD) * WINDOW_S
    double_tap_right_shift(args.keys)
    t_first = s.recorder.wait_sound(20)
    time.sleep(max(0.0, t_first + at_s - ref_first - time.monotonic()))
    wall_esc = time.time() * 1000
    keys(args.keys, "down:Escape")
    t_esc = time.monotonic()
    keys(args.keys, "up:Escape")
    t_silent = s.recorder.wait_quiet(1.0, 10)
    with s.recorder.lock:
        playing = any(t_esc - 0.1 <= s.recorder.start + i * WINDOW_S <= t_esc
                      for i in s.recorder.loud)
    return t_esc, t_silent, playing, wall_esc


def case_esc(args, tmp):
    r1, r2 = reference_pcm(S1), reference_pcm(S2)
    s = Session(args, tmp, {"source": "espeak"}, text=TWO_CHUNKS)
    try:
        # Halfway through the second chunk.
        at = loud_moment(r1 + r2, seconds_of(r1) + seconds_of(r2) * 0.3,
                         seconds_of(r1) + seconds_of(r2) * 0.7)
        t_esc, t_silent, playing, _ = esc_at(args, s, r1 + r2, at)
        last = s.recorder.last_sound()
        time.sleep(1.0)
        s.kivo.wait_logged("kivo: key action Escape", 5)
        still_last = s.recorder.last_sound()
        s.check_no_secrets()
    finally:
        s.close()
    stop_ms = (t_silent - t_esc) * 1000
    check(playing, f"the second chunk was playing when Esc was pressed ({at:.2f} s into the text)")
    check(stop_ms <= 100, f"the sink is silent within 100 ms of Esc ({stop_ms:.0f} ms)")
    check(still_last == last, "and stays silent")
    heard = au.envelope(s.recording, RATE)
    loud_s = sum(1 for v in heard if v > LiveRecorder.THRESHOLD) * WINDOW_S
    full = seconds_of(r1) + seconds_of(r2)
    check(loud_s < 0.85 * full, f"less than the whole text was heard ({loud_s:.1f} s of {full:.1f} s)")


def case_esc_stream(args, tmp):
    r1 = reference_pcm(S1)
    # The service speaks at 1.2 times real time: halfway through playing the first chunk, its
    # stream is still open.
    s = Session(args, tmp, {"source": "espeak", "pace": 1.2}, text=THREE_CHUNKS)
    try:
        at = loud_moment(r1, seconds_of(r1) * 0.3, seconds_of(r1) * 0.6)
        t_esc, t_silent, playing, wall_esc = esc_at(args, s, r1, at)
        time.sleep(1.5)
        requests = tts_requests(s.fakes)
        s.check_no_secrets()
    finally:
        s.close()
    check(playing, f"the first chunk was playing when Esc was pressed ({at:.2f} s into it)")
    check(len(requests) == 1, f"only the first chunk was requested ({len(requests)} requests)")
    first = requests[0]
    check("finished" not in first, "the first chunk's stream was given up before its end")
    closed_ms = first.get("closed", float("inf")) - wall_esc
    check(closed_ms <= 100, f"the stream was closed within 100 ms of Esc ({closed_ms:.0f} ms)")
    check((t_silent - t_esc) * 1000 <= 100, "the sink is silent within 100 ms of Esc")


SPEAK_TEST_DRIVE = """
addEventListener("load", async () => {
  await window.kivo.invoke("get_state");
  setTimeout(() => document.getElementById("test").click(), 1500);
});
"""


def case_speak_test(args, tmp):
    reference = reference_pcm(SAMPLE_SENTENCE)
    prefs = {"stt_language": "en", "voice": "ara", "translate_target": "auto", "insert_mode": "type"}
    s = Session(args, tmp, {"source": "espeak"}, drive_script=SPEAK_TEST_DRIVE, prefs=prefs)
    try:
        s.kivo.wait_logged("command speak_test from main answered", 30)
        s.recorder.wait_sound(20)
        s.recorder.wait_quiet(1.0, seconds_of(reference) + 20)
        tts = tts_requests(s.fakes)
        s.check_no_secrets()
    finally:
        s.close()
    check(len(tts) == 1, f"one request ({len(tts)})")
    check(tts[0]["body"]["text"] == SAMPLE_SENTENCE, "for the sample sentence")
    check(tts[0]["body"]["voice_id"] == "ara", f"with the stored voice ({tts[0]['body']['voice_id']})")
    corr, ref_s, heard_s = correlate(s.recording, reference)
    check(corr >= 0.9, f"and it was played (r = {corr:.3f})")
    check(abs(heard_s - ref_s) <= 0.1 * ref_s, f"in full ({heard_s:.2f} s of {ref_s:.2f} s)")


def case_rate_limit(args, tmp):
    reference = reference_pcm(S1) + reference_pcm(S2)
    w = Watched(args, tmp, {"source": "espeak", "byRequest": {"3": {"status": 429}}},
                THREE_CHUNKS, reference, 1.0)
    screens, t_key, t_end, tts = w.screens, w.t_key, w.t_end, w.tts
    check([t["body"]["text"] for t in tts] == [S1, S2, S3], "three chunks were requested")
    corr, ref_s, heard_s = correlate(w.recording, reference)
    # A looser bound than the full reading's: the cut after the second chunk leaves a shorter
    # recording, where one scheduling gap on a busy machine weighs more. Another sentence scores
    # about 0.4.
    check(corr >= 0.8, f"the first two chunks were played (r = {corr:.3f})")
    check(abs(heard_s - ref_s) <= 0.1 * ref_s, f"in full ({heard_s:.2f} s of {ref_s:.2f} s)")
    base = screens.between(0, t_key - 0.2)[-1][1]
    after = screens.between(t_end + 0.6, float("inf"))
    check(after and all(same(p, base) for _, p in after),
          "then the HUD hides, without an error row")
    keep_png(after[-1][1], args.shots, "rate-limit-after")


def cpu_ticks(pid):
    """User + system clock ticks of the process and its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def tree_pids(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    pids = [pid]
    for child in out:
        pids += tree_pids(int(child))
    return pids


def case_bench(args, tmp):
    r1 = reference_pcm(S1)
    # A fake that answers at once: every block as soon as it is made.
    s = Session(args, tmp, {"source": "espeak", "intervalMs": 0}, text=TWO_CHUNKS)
    try:
        firsts, stops, cpus = [], [], []
        at = loud_moment(r1, 1.5, seconds_of(r1) - 0.5)
        # KIVO_BENCH_QUICK: one reading, only to check that the benchmark works.
        for _ in range(1 if os.environ.get("KIVO_BENCH_QUICK") else 5):
            # CPU of the program's processes (web processes included) from the tap to the Esc:
            # selection, requests, relay and playback.
            pids = tree_pids(s.kivo.proc.pid)
            c0 = sum(cpu_ticks(p) for p in pids)
            t_key = double_tap_right_shift(args.keys)
            t_first = s.recorder.wait_sound(20)
            firsts.append((t_first - t_key) * 1000)
            time.sleep(max(0.0, t_first + at - time.monotonic()))
            c1 = sum(cpu_ticks(p) for p in pids)
            cpus.append((c1 - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t_key) * 100)
            keys(args.keys, "down:Escape")
            t_esc = time.monotonic()
            keys(args.keys, "up:Escape")
            stops.append((s.recorder.wait_quiet(1.0, 10) - t_esc) * 1000)
            with s.recorder.lock:
                s.recorder.loud.clear()
            time.sleep(0.5)
    finally:
        s.close()
    med = lambda xs: sorted(xs)[len(xs) // 2]
    print(f"readaloud.first_audio_ms: {med(firsts):.0f} ms")
    print(f"readaloud.stop_ms: {med(stops):.0f} ms")
    print(f"readaloud.cpu: {med(cpus):.1f} %")


CASES = {"listen": case_listen, "esc": case_esc, "esc-stream": case_esc_stream,
         "speak-test": case_speak_test,
         "rate-limit": case_rate_limit, "bench": case_bench}


if __name__ == "__main__":
    sys.exit(kd.run_main(CASES, name="read-aloud", doc=__doc__,
                         tools=("pulseaudio", "parecord", "espeak-ng", "sox", "import", "convert",
                                "xcompmgr")))
