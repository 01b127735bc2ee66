#!/usr/bin/env python3
"""System tests of microphone capture and playback on a PulseAudio daemon of their own.

Each run starts `pulseaudio` with a temporary HOME, XDG_RUNTIME_DIR and socket, a null sink as
the default output and a pipe source (48 kHz stereo, so the capture resamples) as the default
input, fed at real-time pace with English speech made by espeak-ng and sox. The C++ driver runs
the real capture or player; this script checks what came out. Every process it starts is stopped
by its PID.

Cases: capture, stall, playback, drop, server_gone (the daemon is killed under a running
capture, which must end as failed), new_default (the default sink changes between two plays of
one program); no_devices and source_only start a daemon without a sink
(and without a source), where the driver must report no device instead of crashing.
"""
import argparse
import array
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please read this short sentence out loud.",
]
SOURCE_RATE = 48000  # the pipe source, stereo s16le
WINDOW_S = 0.02      # envelope window


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print("ok:", message)


# --- signals -----------------------------------------------------------------------------------

def s16(data):
    a = array.array("h")
    a.frombytes(data[: len(data) // 2 * 2])
    return a


def to_mono(samples, channels):
    if channels == 1:
        return list(samples)
    return [sum(samples[i:i + channels]) / channels for i in range(0, len(samples) - channels + 1, channels)]


def envelope(mono, rate):
    n = int(rate * WINDOW_S)
    return [math.sqrt(sum(x * x for x in mono[i:i + n]) / n) for i in range(0, len(mono) - n + 1, n)]


def pearson(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    if va == 0 or vb == 0:
        return 0.0
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / math.sqrt(va * vb)


def best_alignment(part, whole, circular):
    """The lag of `whole` (in windows) where `part` matches best, and the correlation there."""
    best = (-1.0, 0)
    lags = range(len(whole)) if circular else range(max(1, len(whole) - len(part) + 1))
    for lag in lags:
        if circular:
            other = [whole[(lag + i) % len(whole)] for i in range(len(part))]
        else:
            other = whole[lag:lag + len(part)]
        best = max(best, (pearson(part, other), lag))
    return best[1], best[0]


def sound_span(env, threshold):
    """First and last window above the threshold."""
    loud = [i for i, v in enumerate(env) if v > threshold]
    return (loud[0], loud[-1]) if loud else (None, None)


def speech(tmp, text, rate, channels, name):
    wav = os.path.join(tmp, name + ".wav")
    raw = os.path.join(tmp, name + ".raw")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", wav, text], check=True)
    subprocess.run(["sox", wav, "-r", str(rate), "-c", str(channels), "-b", "16", "-e", "signed-integer",
                    "-t", "raw", raw], check=True)
    with open(raw, "rb") as f:
        return f.read()


def silence(seconds, rate, channels):
    return bytes(int(seconds * rate) * channels * 2)


# --- processes ---------------------------------------------------------------------------------

class Pulse:
    """A PulseAudio daemon with a null sink and a pipe source, all under a temporary folder.

    Without `sink` it has no sink; without `source` no source (and no FIFO); with `second_sink`
    a second null sink, kivo_out2, that is not the default."""

    def __init__(self, tmp, sink=True, source=True, second_sink=False):
        self.tmp = tmp
        self.source = source
        self.source_name = "kivo_mic"
        self.fifo = os.path.join(tmp, "mic.fifo")
        home = os.path.join(tmp, "home")
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        socket = os.path.join(tmp, "native")
        script = os.path.join(tmp, "default.pa")
        lines = [f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}"]
        if sink:
            lines += ["load-module module-null-sink sink_name=kivo_out rate=48000 channels=2",
                      "set-default-sink kivo_out"]
        if second_sink:
            lines += ["load-module module-null-sink sink_name=kivo_out2 rate=48000 channels=2"]
        if source:
            lines += [f"load-module module-pipe-source source_name=kivo_mic file={self.fifo} "
                      f"format=s16le rate={SOURCE_RATE} channels=2",
                      "set-default-source kivo_mic"]
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, PULSE_SERVER="unix:" + socket)
        self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(tmp, "pulse.log"), "w")
        self.command = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--disable-shm=yes", "-F", script]
        self._launch()

    def _launch(self):
        self.proc = subprocess.Popen(self.command, env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Failure("pulseaudio exited: " + open(self.log.name).read())
            # The FIFO may be left over from a daemon before: the source itself must be there.
            info = subprocess.run(["pactl", "info"], env=self.env, capture_output=True, text=True)
            if info.returncode == 0 and (not self.source or "Default Source: kivo_mic" in info.stdout):
                return
            time.sleep(0.1)
        stop_pid(self.proc)
        raise Failure("pulseaudio did not come up: " + open(self.log.name).read()[-2000:])

    def restart(self, sig=signal.SIGTERM):
        """Ends the daemon with `sig` and starts it again with the same devices and socket."""
        stop_pid(self.proc, sig)
        # A killed daemon leaves its FIFO behind, and the pipe source refuses to reuse one.
        if os.path.exists(self.fifo):
            os.unlink(self.fifo)
        self._launch()

    def stop(self):
        stop_pid(self.proc)
        self.log.close()


def stop_pid(proc, sig=signal.SIGTERM):
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, sig)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


def feed(fifo, path):
    """Feeder process: writes the file to the FIFO over and over at real-time pace."""
    with open(path, "rb") as f:
        data = f.read()
    chunk = SOURCE_RATE // 100 * 4  # 10 ms of 48 kHz stereo s16
    out = os.open(fifo, os.O_WRONLY)
    start = time.monotonic()
    written = 0
    pos = 0
    while True:
        piece = data[pos:pos + chunk]
        if len(piece) < chunk:
            piece += data[:chunk - len(piece)]
        pos = (pos + chunk) % len(data)
        os.write(out, piece)
        written += 1
        ahead = start + written * 0.01 - time.monotonic() - 0.03  # stay about 30 ms ahead
        if ahead > 0:
            time.sleep(ahead)


class Driver:
    def __init__(self, driver, env, *args):
        self.proc = subprocess.Popen([driver, *args], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def read_line(self):
        return self.proc.stdout.readline().strip()

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def results(self, timeout):
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_pid(self.proc, signal.SIGKILL)
            raise Failure(f"the driver did not end within {timeout} s")
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if "error" in values:
            raise Failure("driver error: " + values["error"])
        return values


# --- cases -------------------------------------------------------------------------------------

def source_loop(tmp):
    """Two sentences with pauses, 48 kHz stereo: what the microphone hears, over and over."""
    parts = []
    for i, text in enumerate(SENTENCES):
        parts.append(speech(tmp, text, SOURCE_RATE, 2, f"sentence{i}"))
        parts.append(silence(0.6, SOURCE_RATE, 2))
    loop = b"".join(parts)
    path = os.path.join(tmp, "source.raw")
    with open(path, "wb") as f:
        f.write(loop)
    return path, loop


def start_feeder(pulse, path):
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--feed", pulse.fifo, path])


def read_frames(tmp):
    with open(os.path.join(tmp, "frames.txt")) as f:
        frames = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    with open(os.path.join(tmp, "capture.raw"), "rb") as f:
        return frames, f.read()


def case_capture(args, tmp, pulse):
    path, loop = source_loop(tmp)
    feeder = start_feeder(pulse, path)
    try:
        time.sleep(0.5)
        driver = Driver(args.driver, pulse.env, "capture", tmp)
        check(driver.read_line() == "started", "capture started on the pipe source")
        time.sleep(4.0)
        driver.send("finish-after-frame 50")
        values = driver.results(timeout=20)
    finally:
        stop_pid(feeder)
    frames, pcm = read_frames(tmp)
    sizes = [size for size, _ in frames]
    check(len(frames) >= 35, f"about ten frames a second ({len(frames)} frames in about 4 s)")
    check(all(s == 3200 for s in sizes[:-1]), "every frame but the last is 3200 bytes")
    check(0 < sizes[-1] < 3200 and sizes[-1] % 2 == 0,
          f"finishing 50 ms after a frame gives a short final frame ({sizes[-1]} bytes)")
    check(400 <= sizes[-1] <= 2800, "the final frame holds about 50 ms")
    # The first frames may come in a burst from what the source had buffered; judge the pace after.
    times = [t for _, t in frames[5:-1]]
    pace = (times[-1] - times[0]) / (len(times) - 1)
    check(90 <= pace <= 110, f"a full frame leaves about every 100 ms ({pace:.1f} ms)")
    check(int(values["levels"]) >= 300 and float(values["max_level"]) > 0.3,
          f"a level per device buffer ({values['levels']}, peak {values['max_level']})")

    captured = envelope(list(s16(pcm)), 16000)
    source = envelope(to_mono(s16(loop), 2), SOURCE_RATE)
    lag, corr = best_alignment(captured, source, circular=True)
    check(max(captured) > 1000, "the capture holds sound")
    check(corr >= 0.9, f"the capture's envelope follows the spoken source (r = {corr:.3f})")
    shifted = [captured[(i + len(captured) // 3) % len(captured)] for i in range(len(captured))]
    _, wrong = best_alignment(shifted[:len(source) // 2], source, circular=True)
    check(wrong < corr, f"and a scrambled capture matches worse (r = {wrong:.3f})")


def case_stall(args, tmp, pulse):
    path, _ = source_loop(tmp)
    feeder = start_feeder(pulse, path)
    try:
        time.sleep(0.5)
        driver = Driver(args.driver, pulse.env, "capture", tmp)
        check(driver.read_line() == "started", "capture started on the pipe source")
        time.sleep(1.0)
    finally:
        stop_pid(feeder, signal.SIGKILL)  # the source stops delivering: no writer any more
    time.sleep(1.0)
    started = time.monotonic()
    driver.send("finish")
    values = driver.results(timeout=15)
    took = time.monotonic() - started
    check(int(values["stop_ms"]) <= 1500, f"finishing a stalled capture returns ({values['stop_ms']} ms)")
    check(took < 10, f"and the driver exits ({took:.1f} s)")
    frames, _ = read_frames(tmp)
    check(len(frames) >= 5, f"frames came while the source delivered ({len(frames)})")


def case_server_gone(args, tmp, pulse):
    path, _ = source_loop(tmp)
    feeder = start_feeder(pulse, path)
    try:
        time.sleep(0.5)
        driver = Driver(args.driver, pulse.env, "capture", tmp)
        check(driver.read_line() == "started", "capture started on the pipe source")
        time.sleep(1.5)
        stop_pid(pulse.proc, signal.SIGKILL)
        driver.send("wait-failure 10")
        values = driver.results(timeout=30)
    finally:
        stop_pid(feeder, signal.SIGKILL)
    check(values["failed"] != "no", f"the capture ended as failed ({values['failed']!r})")
    check(int(values["failed_ms"]) <= 5000, f"soon after the server went ({values['failed_ms']} ms)")
    frames, _ = read_frames(tmp)
    check(len(frames) >= 5, f"frames came while the server ran ({len(frames)})")


class Recorder:
    """parecord on a null sink's monitor, as 24 kHz mono s16le."""

    def __init__(self, tmp, env, sink="kivo_out"):
        self.path = os.path.join(tmp, f"recorded-{sink}.raw")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["parecord", "--raw", "--latency-msec=20", "-d", sink + ".monitor", "--rate=24000",
             "--channels=1", "--format=s16le"], env=env, stdout=self.out)
        deadline = time.monotonic() + 10
        while os.path.getsize(self.path) < 4800:
            if time.monotonic() > deadline:
                raise Failure("parecord records nothing")
            time.sleep(0.05)

    def stop(self):
        stop_pid(self.proc, signal.SIGINT)
        self.out.close()
        with open(self.path, "rb") as f:
            return list(s16(f.read()))


def case_playback(args, tmp, pulse):
    path, pcm = speech_file(tmp)
    duration_ms = len(pcm) / 2 / 24000 * 1000
    recorder = Recorder(tmp, pulse.env)
    try:
        values = Driver(args.driver, pulse.env, "play", path).results(timeout=60)
        time.sleep(0.5)
    finally:
        recorded = recorder.stop()
    check(values.get("drained") == "1", "drained fired")
    drained_ms = int(values["drained_ms"])
    check(duration_ms - 300 <= drained_ms <= duration_ms + 1500,
          f"drained fired after the last sample was handed over ({drained_ms} ms for {duration_ms:.0f} ms)")

    source = envelope(list(s16(pcm)), 24000)
    heard = envelope(recorded, 24000)
    threshold = max(source) * 0.05
    s0, s1 = sound_span(source, threshold)
    h0, h1 = sound_span(heard, threshold)
    check(h0 is not None, "the null sink received sound")
    check(abs((h1 - h0) - (s1 - s0)) <= 3,
          f"what was played is as long as the source ({(h1 - h0) * 20} ms vs {(s1 - s0) * 20} ms)")
    lag, corr = best_alignment(source[s0:s1 + 1], heard, circular=False)
    check(corr >= 0.95, f"its envelope matches the source (r = {corr:.3f})")


def speech_file(tmp):
    """0.3 s of silence, the sentences spoken, 0.3 s of silence: 24 kHz mono s16le."""
    pcm = silence(0.3, 24000, 1) + speech(tmp, " ".join(SENTENCES), 24000, 1, "speech24") \
        + silence(0.3, 24000, 1)
    path = os.path.join(tmp, "speech24.raw")
    with open(path, "wb") as f:
        f.write(pcm)
    return path, pcm


def case_new_default(args, tmp, pulse):
    """The default sink changes between two plays of one program: the second goes to the new one."""
    path, pcm = speech_file(tmp)
    first, second = Recorder(tmp, pulse.env, "kivo_out"), Recorder(tmp, pulse.env, "kivo_out2")
    try:
        driver = Driver(args.driver, pulse.env, "play-again", path)
        lines = [driver.read_line() for _ in range(3)]
        check(lines[0] == "drained=1" and lines[2] == "played", f"the first play drained ({lines})")
        subprocess.run(["pactl", "set-default-sink", "kivo_out2"], env=pulse.env, check=True)
        driver.send("again")
        values = driver.results(timeout=60)
        time.sleep(0.5)
    finally:
        heard_first, heard_second = first.stop(), second.stop()
    check(values.get("drained") == "1", "the second play drained")
    source = envelope(list(s16(pcm)), 24000)
    s0, s1 = sound_span(source, max(source) * 0.05)
    for name, recorded in (("the first default", heard_first), ("the new default", heard_second)):
        heard = envelope(recorded, 24000)
        loud_ms = sum(1 for v in heard if v > max(source) * 0.05) * 20
        source_ms = sum(1 for v in source if v > max(source) * 0.05) * 20
        # Each sink heard the speech once: about as long as the source is loud, not twice that.
        check(0.8 * source_ms <= loud_ms <= 1.3 * source_ms,
              f"{name} heard one play ({loud_ms} ms loud; the source {source_ms} ms)")
        # Which sink the speech went to is the point here, not how clean it came (the playback
        # case checks that): a looser bound than there.
        _, corr = best_alignment(source[s0:s1 + 1], heard, circular=False)
        check(corr >= 0.8, f"and it matches the source (r = {corr:.3f})")


def case_drop(args, tmp, pulse):
    tone = array.array("h", [int(12000 * math.sin(2 * math.pi * 440 * i / 24000)) for i in range(24000 * 3)])
    path = os.path.join(tmp, "tone.raw")
    with open(path, "wb") as f:
        f.write(tone.tobytes())
    recorder = Recorder(tmp, pulse.env)
    try:
        values = Driver(args.driver, pulse.env, "play-drop", path, "800").results(timeout=30)
        time.sleep(0.3)
    finally:
        recorded = recorder.stop()
    check(int(values["drop_ms"]) < 100, f"dropping the player returns at once ({values['drop_ms']} ms)")
    heard = envelope(recorded, 24000)
    loud_ms = sum(1 for v in heard if v > 2000) * 20
    check(loud_ms >= 400, f"the tone played until the drop ({loud_ms} ms)")
    check(loud_ms <= 1200, f"and stopped at once although 3 s were queued ({loud_ms} ms heard)")


def expect_refusal(args, env, command, message):
    """The driver, asked to start on a device the server lacks, reports it and exits cleanly."""
    proc = subprocess.run([args.driver, *command], env=env, capture_output=True, text=True,
                          timeout=30, stdin=subprocess.DEVNULL)
    check(proc.returncode == 1 and proc.stdout.strip() == "error=" + message,
          f"{command[0]} reports {message!r} (exit {proc.returncode}, out {proc.stdout.strip()!r})")


def server_default(env, what):
    """The daemon's default sink or source as `pactl info` names it, None when it has none."""
    info = subprocess.run(["pactl", "info"], env=env, capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith(f"Default {what}: "):
            name = line.split(": ", 1)[1].strip()
            return None if name in ("", "(null)", "n/a") else name
    return None


def case_missing(args, tmp, pulse):
    silent = os.path.join(tmp, "silence.raw")
    with open(silent, "wb") as f:
        f.write(silence(0.2, 24000, 1))
    check(server_default(pulse.env, "Sink") is None, "the daemon has no default sink")
    check(server_default(pulse.env, "Source") == ("kivo_mic" if pulse.source else None),
          f"the daemon's default source is {server_default(pulse.env, 'Source')}")
    expect_refusal(args, pulse.env, ["play", silent], "no output device")
    # RtAudio cannot list the devices of a server without a sink even to reach its source.
    expect_refusal(args, pulse.env, ["capture", tmp], "no input device")


CASES = {"capture": case_capture, "stall": case_stall, "playback": case_playback, "drop": case_drop,
         "server_gone": case_server_gone, "new_default": case_new_default,
         "no_devices": case_missing, "source_only": case_missing}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver")
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--feed", nargs=2, metavar=("FIFO", "FILE"))
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    if args.feed:
        try:
            feed(*args.feed)
        except (BrokenPipeError, KeyboardInterrupt):
            pass
        return 0
    for tool in ("pulseaudio", "pactl", "parecord", "espeak-ng", "sox"):
        if shutil.which(tool) is None:
            print(f"missing {tool}", file=sys.stderr)
            return 1
    tmp = tempfile.mkdtemp(prefix="kivo-audio-")
    pulse = None
    try:
        pulse = Pulse(tmp, sink=args.case not in ("no_devices", "source_only"),
                      source=args.case != "no_devices", second_sink=args.case == "new_default")
        CASES[args.case](args, tmp, pulse)
        print("PASS", args.case)
        return 0
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        if pulse:
            pulse.stop()
        if args.keep:
            print("kept", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
