#!/usr/bin/env python3
"""Soak: the real kivo program does many jobs in a row against the fake services, and nothing it
holds may grow.

Run inside tests/system/shell/x_session.sh (a private Xvfb, D-Bus session and HOME). Like the
dictation and read-aloud system tests it starts a PulseAudio daemon of its own (a null sink, and a
pipe source fed with silence), the fake services, the program (KIVO_DEBUG on, trusting the fakes'
test CA in a private mount namespace, signed in through its session import) and a GTK text field
holding the focus; every gesture is sent with XTest, as a person would make it.

The work: dictations (Right Ctrl held), translations (Left Ctrl double tap), read-alouds (Right
Shift double tap), each of the three stopped with Esc while it runs, and sign-out/sign-in cycles
through the settings page and the services' own sign-in forms. `--mode full` does 30 dictations,
200 translations, 50 read-alouds, 20 interruptions of each kind and 10 cycles, `--mode quick` a
tenth of each. The work is spread over rounds, each starting with its sign-in cycles.

Before the work, one job of each kind and one cycle warm the program up; the figures are taken
once the program is idle, before and after the work: the PSS, threads and open descriptors of its
process tree (the program and its web and network processes) and what the bridge's routing
tables hold (the debug line each job writes when it ends). Prints `name: value unit` lines on
standard output; exits 1 when a goal is not met: PSS growth under 10 MB (file-backed pages left
out, see proc_figures), no more threads, descriptors or processes than before, routing tables
empty, every job done as asked, and none of the fakes' secrets in the program's standard error or
debug.log.
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from run_audio_system import Failure  # noqa: E402
import kivo_desktop as kd  # noqa: E402
from kivo_desktop import Desktop, wait_until  # noqa: E402

FULL = {"sign-in cycle": 10, "dictation": 30, "translation": 200, "read-aloud": 50,
        "dictation Esc": 20, "translation Esc": 20, "read-aloud Esc": 20}
QUICK = {kind: max(1, n // 10) for kind, n in FULL.items()}
ROUNDS = {"full": 10, "quick": 1}

PSS_GROWTH_MAX_MB = 10
SIGNED_OUT = "Chưa đăng nhập"
SIGNED_IN = "Đã đăng nhập"
REPORT_SCRIPT = os.path.join(ROOT, "tests", "system", "accounts", "report_state.js")

DICTATED = "the soak keeps on typing this line"
TRANSLATED = ["Hello world, this is a test.", "Please read the first line now.",
              "The quick brown fox jumps over the lazy dog."]
# Long enough that its reply, slowed down, streams for a few seconds: Esc comes in the middle.
LONG = " ".join(["Hello world, this is a test, please read the first line now."] * 3)
READ = "Please read this short sentence out loud."
STT_PATH = "/api/ws/speech_to_text/voice_stream"
ROUTES = re.compile(r"kivo: (dictation|translation|read-aloud) ended: "
                    r"routes sockets=(\d+) pending=(\d+) streams=(\d+)")
# The gap after a job before the next gesture: the program's own typing, Ctrl+C and clipboard
# work keep the gesture recogniser deaf for a moment (200 ms + 4 ms a typed character at most).
GAP_S = 0.5
# Standard output carries the figures alone; everything else the helpers print goes to stderr.
FIGURES = sys.stdout
sys.stdout = sys.stderr


def log(*what):
    print("soak:", *what, file=sys.stderr, flush=True)


# --- the process tree ---------------------------------------------------------------------------

def tree_pids(root):
    """The process and every process below it."""
    children = {}
    for pid, fields in kd.processes().items():
        children.setdefault(int(fields[1]), []).append(pid)
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo += children.get(pid, [])
    return pids


def proc_figures(pid):
    """One process's figures; None when it is gone. Besides the whole PSS, the part that is not
    file-backed (anonymous and shared memory): a file page's share of the PSS also depends on how
    many other processes of the machine map the same library, so only the rest tells what the
    program itself holds."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/smaps_rollup") as f:
            mem = {k: int(v.split()[0]) for k, v in (line.split(":", 1) for line in f
                                                      if line.endswith("kB\n"))}
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        threads = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    threads.append(f.read().strip())
            except OSError:
                pass  # the thread ended meanwhile
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return {"pid": pid, "name": name, "pss_kb": mem["Pss"],
                "pss_anon_kb": mem["Pss_Anon"] + mem["Pss_Shmem"], "threads": len(threads),
                "thread_names": sorted(threads), "fds": fds,
                "cpu_ticks": int(fields[11]) + int(fields[12])}
    except (OSError, KeyError, ValueError):
        return None


def tree_figures(root):
    return [f for f in (proc_figures(p) for p in tree_pids(root)) if f]


def totals(procs):
    return {k: sum(p[k] for p in procs) for k in ("pss_kb", "pss_anon_kb", "threads", "fds")} | {
        "processes": len(procs)}


def settle(root, target=None, quiet_s=5, timeout=90.0):
    """Waits until the process tree is idle (under 3 % of a core) and its process, thread and
    descriptor counts have stayed the same for `quiet_s` seconds, and, given the figures of an
    earlier `target`, until they are back at or under its counts (idle worker threads end by
    themselves after a while); at most `timeout`. Returns the figures then, each PSS the median
    of the quiet period's samples."""
    tick = os.sysconf("SC_CLK_TCK")
    start = time.monotonic()
    samples = []
    last_cpu, last_t = None, None
    while True:
        procs = tree_figures(root)
        now = time.monotonic()
        cpu = sum(p["cpu_ticks"] for p in procs) / tick
        idle = last_cpu is not None and (cpu - last_cpu) / (now - last_t) < 0.03
        last_cpu, last_t = cpu, now
        counts = totals(procs)
        key = (counts["processes"], counts["threads"], counts["fds"])
        if not idle or (samples and samples[-1][0] != key):
            samples = []
        if idle:
            samples.append((key, counts, procs))
        back = target is None or (counts["processes"] == target["processes"] and
                                  counts["threads"] <= target["threads"] and
                                  counts["fds"] <= target["fds"])
        if len(samples) > quiet_s and back:
            break
        if now - start > timeout:
            log("the program did not settle; taking its figures as they are")
            samples = samples or [(key, counts, procs)]
            break
        time.sleep(1.0)
    log(f"settled in {time.monotonic() - start:.0f} s")
    median = lambda k: sorted(s[1][k] for s in samples)[len(samples) // 2]  # noqa: E731
    counts, procs = samples[-1][1], samples[-1][2]
    return dict(counts, pss_kb=median("pss_kb"), pss_anon_kb=median("pss_anon_kb"), procs=procs)


def describe(figures):
    return "; ".join(f"{p['name']}[{p['pid']}] {p['pss_kb'] / 1024:.1f} MB "
                     f"({p['pss_anon_kb'] / 1024:.1f} MB not file-backed) {p['threads']} threads "
                     f"{p['fds']} fds" for p in figures["procs"])


def thread_growth(before, after):
    """The threads the tree has more of than before, by process and thread name."""
    def names(figures):
        out = {}
        for p in figures["procs"]:
            for t in p["thread_names"]:
                out[(p["name"], t)] = out.get((p["name"], t), 0) + 1
        return out
    b, a = names(before), names(after)
    return ", ".join(f"{proc}/{t} +{n - b.get((proc, t), 0)}" for (proc, t), n in sorted(a.items())
                     if n > b.get((proc, t), 0))


# --- the session --------------------------------------------------------------------------------

def translation_of(text):
    """What the fake voice service translates `text` to (tests/fakes/translate.js)."""
    return subprocess.run(["node", os.path.join(ROOT, "tests", "fakes", "translate.js")],
                          input=text, capture_output=True, text=True, check=True).stdout


class Soak(kd.Session):
    def __init__(self, args, tmp):
        super().__init__(args, tmp)
        self.done = {}
        self.seconds = {}  # per kind of step, for the log
        self.expected = {t: translation_of(t) for t in TRANSLATED}
        self.start_desktop(
            stt={"mode": "scripted", "final": [{"type": "TranscriptText", "data": DICTATED},
                                               {"type": "TranscriptEndpoint"}]},
            voice={"signInPage": "popup", "tts": self.TTS_SHORT},
            env={"KIVO_DEBUG_SCRIPT": REPORT_SCRIPT},
            wait_for=("kivo: claude account check: 200 challenged=false", "kivo: grok sign-in: In",
                      "kivo: bridge Claude ready", "kivo: bridge Xai ready", "page hud loaded"))

    def wait_signed_in(self, claude=1, grok=1, ready=(1, 1)):
        k = self.kivo
        k.wait_count("kivo: claude account check: 200 challenged=false", claude)
        k.wait_count("kivo: grok sign-in: In", grok)
        k.wait_count("kivo: bridge Claude ready", ready[0])
        k.wait_count("kivo: bridge Xai ready", ready[1])

    def count(self, kind):
        self.done[kind] = self.done.get(kind, 0) + 1

    def job_ended(self, job, before, timeout=60):
        """Waits for the end of the job after `before` ended ones; then the gesture gap."""
        self.kivo.wait_count(f"kivo: {job} ended: routes", before + 1, timeout)
        time.sleep(GAP_S)

    def ended(self, job):
        return self.kivo.count(f"kivo: {job} ended: routes")

    # --- dictation

    def dictation(self):
        self.field.clear()
        n = self.ended("dictation")
        self.desktop.keys("down:Control_R", "sleep:700", "up:Control_R")
        got = self.field.wait_for(DICTATED, timeout=30)
        if got != DICTATED:
            raise Failure(f"the dictation typed {got!r}")
        self.job_ended("dictation", n)
        self.count("dictation")

    def dictation_esc(self):
        self.field.clear()
        n = self.ended("dictation")
        self.desktop.keys("down:Control_R", "sleep:700", "down:Escape", "up:Escape", "sleep:100",
                          "up:Control_R")
        self.job_ended("dictation", n)
        got = self.field.get()
        if got != "":
            raise Failure(f"a dictation stopped with Esc typed {got!r}")
        self.count("dictation Esc")

    # --- translation

    def double_tap_left_ctrl(self):
        self.desktop.keys("down:Control_L", "sleep:30", "up:Control_L", "sleep:60",
                          "down:Control_L", "sleep:30", "up:Control_L")

    def translation(self):
        text = TRANSLATED[self.done.get("translation", 0) % len(TRANSLATED)]
        self.field.select(text)
        n = self.ended("translation")
        self.double_tap_left_ctrl()
        self.job_ended("translation", n)
        got = Desktop.clipboard()
        if got != self.expected[text]:
            raise Failure(f"the translation of {text!r} on the clipboard is {got!r}")
        self.count("translation")

    def translation_esc(self):
        self.fakes.control("voice", {"settings": {"realtime": {"pieceIntervalMs": 15,
                                                               "maxPiece": 2}}})
        try:
            self.field.select(LONG)
            n = self.ended("translation")
            discarded = self.kivo.count("kivo: translation discarded")
            self.double_tap_left_ctrl()
            time.sleep(1.0)  # the card shows and the reply streams
            self.desktop.keys("down:Escape", "up:Escape")
            self.job_ended("translation", n)
            if self.kivo.count("kivo: translation discarded") != discarded + 1:
                raise Failure("a translation stopped with Esc was not discarded")
        finally:
            self.fakes.control("voice", {"settings": {"realtime": {"pieceIntervalMs": 0,
                                                                   "maxPiece": 6}}})
        self.count("translation Esc")

    # --- read-aloud

    TTS_SHORT = {"source": "sine", "totalBytes": 24000, "chunkBytes": 4800, "intervalMs": 5,
                 "pace": 0}
    # Ten seconds of sound at the pace it plays: Esc comes long before its end.
    TTS_LONG = {"source": "sine", "totalBytes": 480000, "chunkBytes": 4800, "pace": 1}

    def double_tap_right_shift(self):
        self.desktop.keys("down:Shift_R", "up:Shift_R", "sleep:80", "down:Shift_R", "up:Shift_R")

    def read_aloud(self):
        self.field.select(READ)
        n = self.ended("read-aloud")
        self.double_tap_right_shift()
        self.job_ended("read-aloud", n)
        self.count("read-aloud")

    def read_aloud_esc(self):
        self.fakes.control("voice", {"settings": {"tts": self.TTS_LONG}})
        try:
            self.field.select(READ)
            n = self.ended("read-aloud")
            self.double_tap_right_shift()
            time.sleep(1.5)  # the sound plays
            self.desktop.keys("down:Escape", "up:Escape")
            pressed = time.monotonic()
            self.job_ended("read-aloud", n, timeout=30)
            if time.monotonic() - pressed > 5:
                raise Failure("a read-aloud went on after Esc")
        finally:
            self.fakes.control("voice", {"settings": {"tts": self.TTS_SHORT}})
        self.count("read-aloud Esc")

    # --- sign-out and sign-in through the settings page

    def settings_window(self):
        """The settings window (520 x 680) if it is on the screen: (id, geometry)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kivo$"],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            g = self.geometry(window)
            if g.get("HEIGHT", 0) >= 400:  # the HUD is 96 high, its card 300
                return window, g
        return None

    def visible_windows(self):
        """What is on the screen, for a failure's message."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                               capture_output=True, text=True).stdout.split()
        out = []
        for window in found:
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                  text=True).stdout.strip()
            g = self.geometry(window)
            out.append(f"{name!r} {g.get('WIDTH')}x{g.get('HEIGHT')}")
        return ", ".join(out)

    @staticmethod
    def geometry(window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                             capture_output=True, text=True).stdout
        return {k: int(v) for k, v in (line.split("=") for line in out.split() if "=" in line)
                if v.lstrip("-").isdigit()}

    @staticmethod
    def windows(pattern):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                              capture_output=True, text=True).stdout.split()

    @staticmethod
    def type_into(window, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
        subprocess.run(["xdotool", "key", "--delay", "80", *keys], capture_output=True)

    @staticmethod
    def page_report():
        text = Desktop.clipboard()
        try:
            report = json.loads(text) if text else None
        except ValueError:
            return None
        return report if isinstance(report, dict) and "buttons" in report else None

    def page_shows(self, claude, grok, timeout=30):
        return wait_until(f"the settings page to show {claude} / {grok}", lambda: (
            (r := self.page_report()) and r["claude"] == claude and r["grok"] == grok and r),
            timeout, step=0.1)

    def shown_settings(self):
        try:
            return wait_until("the settings window", self.settings_window, 10)
        except Failure:
            raise Failure("the settings window is not on the screen; there are: " +
                          self.visible_windows())

    def click_page(self, button):
        """Clicks a mouse button on the settings page's top left corner, where nothing is: the
        middle button asks it for a fresh report, the right one hides the window
        (report_state.js)."""
        _, g = self.shown_settings()
        self.click_at(g["X"] + 5, g["Y"] + 5, button)

    @staticmethod
    def click_at(x, y, button=1):
        # `mousemove --sync` waits for the pointer to move: not when it is there already.
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                               text=True).stdout.split()
        if f"X={x}" not in where or f"Y={y}" not in where:
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], capture_output=True)
        subprocess.run(["xdotool", "click", str(button)], capture_output=True)

    def press(self, report, button):
        _, g = self.shown_settings()
        x, y = report["buttons"][button]
        self.click_at(g["X"] + x, g["Y"] + y)

    def sign_in_cycle(self):
        k = self.kivo
        counts = {line: k.count(line) for line in (
            "kivo: claude account check: 200 challenged=false", "kivo: grok sign-in: In",
            "kivo: bridge Claude ready", "kivo: bridge Xai ready")}
        # A second start shows the running program's settings window.
        subprocess.run([self.args.kivo], env={x: v for x, v in os.environ.items()
                                              if x != "KIVO_DEBUG"},
                       capture_output=True, timeout=30, check=True)
        self.click_page(2)
        report = self.page_shows(SIGNED_IN, SIGNED_IN)

        self.press(report, "logout")
        report = self.page_shows(SIGNED_OUT, SIGNED_OUT)
        for kind in ("Claude", "Xai"):
            k.wait_count(f"kivo: bridge {kind} ready", counts[f"kivo: bridge {kind} ready"] + 1)

        # The speech service's own form, in its sign-in window.
        loaded = k.count("kivo: page login-claude loaded")
        self.press(report, "claude")
        k.wait_count("kivo: page login-claude loaded", loaded + 1)
        time.sleep(0.3)
        claude = wait_until("the Claude sign-in window", lambda: self.windows(" Claude — "), 10)[0]
        self.type_into(claude, "Tab", "Return")
        wait_until("the Claude window to close", lambda: not self.windows(" Claude — "), 20)
        report = self.page_shows(SIGNED_IN, SIGNED_OUT)

        # The voice service: its accounts page, then the provider's pop-up.
        loaded = k.count("kivo: page login-grok loaded")
        self.press(report, "grok")
        k.wait_count("kivo: page login-grok loaded", loaded + 1)
        time.sleep(0.3)
        grok = wait_until("the Grok sign-in window", lambda: self.windows(r"Grok \(voice"), 10)[0]
        self.type_into(grok, "Tab", "Return")
        # The pop-up's title is its page's: the form is there, or nearly. Typing into it once
        # more is harmless; after the post it closes itself.
        popup = wait_until("the provider's pop-up", lambda: self.windows("^Provider sign-in — "),
                           10)[0]
        for _ in range(5):
            time.sleep(0.3)
            self.type_into(popup, "Tab", "Return")
            try:
                wait_until("the pop-up to close", lambda: not self.windows("^Provider sign-in — "), 4)
                break
            except Failure:
                pass
        wait_until("the pop-up and the Grok window to close", lambda: not (
            self.windows("^Provider sign-in — ") or self.windows(r"Grok \(voice")), 20)
        self.page_shows(SIGNED_IN, SIGNED_IN)
        self.wait_signed_in(*[counts[line] + 1 for line in (
            "kivo: claude account check: 200 challenged=false", "kivo: grok sign-in: In")],
            ready=[counts[f"kivo: bridge {kind} ready"] + 2 for kind in ("Claude", "Xai")])

        # Hide the settings window and give the text field its focus back.
        self.click_page(3)
        wait_until("the settings window to hide", lambda: not self.settings_window(), 10)
        field = subprocess.run(["xdotool", "search", "--pid", str(self.field.proc.pid)],
                               capture_output=True, text=True).stdout.split()
        for w in field:
            subprocess.run(["xdotool", "windowfocus", "--sync", w], capture_output=True)
        time.sleep(GAP_S)
        self.count("sign-in cycle")

    # --- the work

    STEPS = {"sign-in cycle": sign_in_cycle, "dictation": dictation, "translation": translation,
             "read-aloud": read_aloud, "dictation Esc": dictation_esc,
             "translation Esc": translation_esc, "read-aloud Esc": read_aloud_esc}

    def run(self, kinds):
        for kind in kinds:
            t0 = time.monotonic()
            self.STEPS[kind](self)
            self.seconds[kind] = self.seconds.get(kind, 0.0) + time.monotonic() - t0

    def hide_hud(self):
        """Esc: the HUD the last job left on the screen goes, as before every measurement."""
        self.desktop.keys("down:Escape", "up:Escape")
        time.sleep(GAP_S)


def rounds(counts, n):
    """The work in `n` rounds: each round's sign-in cycles first, then its jobs, the kinds taking
    turns; every kind is spread evenly over the rounds."""
    out = []
    for r in range(n):
        share = {k: c * (r + 1) // n - c * r // n for k, c in counts.items()}
        steps = ["sign-in cycle"] * share.pop("sign-in cycle", 0)
        while any(share.values()):
            for kind in list(share):
                if share[kind]:
                    steps.append(kind)
                    share[kind] -= 1
        out.append(steps)
    return out


def last_routes(kivo):
    """The routing-table counts of the last job-end line: (sockets, pending, streams)."""
    found = ROUTES.findall(kivo.text())
    if not found:
        raise Failure("no job-end line with the routing tables in the log")
    return tuple(int(x) for x in found[-1][1:])


def soak(args, tmp):
    counts = FULL if args.mode == "full" else QUICK
    started = time.monotonic()
    s = Soak(args, tmp)
    ok = True
    try:
        log("warming up: one job of each kind and one sign-in cycle")
        s.run(["dictation", "translation", "read-aloud", "dictation Esc", "translation Esc",
               "read-aloud Esc", "sign-in cycle", "translation"])
        s.hide_hud()
        log(f"started and warmed up in {time.monotonic() - started:.0f} s")
        # The full soak waits longer for the warm-up's idle worker threads (GLib lets them idle
        # for 15 s) and kept-alive connections to end, so that its counts to come back to are
        # the idle program's; the quick one leaves that out to stay quick.
        before = settle(s.kivo.proc.pid, quiet_s=20 if args.mode == "full" else 5,
                        timeout=120)
        routes_before = last_routes(s.kivo)
        log("before:", describe(before))
        warm = dict(s.done)

        for i, steps in enumerate(rounds(counts, ROUNDS[args.mode])):
            s.run(steps)
            # A glance without waiting for idle, to see a trend in the log.
            now = totals(tree_figures(s.kivo.proc.pid))
            log(f"after round {i + 1} ({len(steps)} steps): {now['pss_kb'] / 1024:.1f} MB PSS, "
                f"{now['pss_anon_kb'] / 1024:.1f} MB not file-backed, {now['threads']} threads, "
                f"{now['fds']} fds")
        # The last job ends after everything else: its line shows what the work left behind.
        s.run(["translation"])
        s.hide_hud()
        after = settle(s.kivo.proc.pid, target=before, timeout=120)
        routes_after = last_routes(s.kivo)
        log("after:", describe(after))
        log("seconds per step: " + ", ".join(f"{k} {t / s.done[k]:.1f}"
                                              for k, t in s.seconds.items()))

        done = {k: s.done.get(k, 0) - warm.get(k, 0) for k in counts}
        done["translation"] -= 1  # the closing one
        stt = [x for x in s.fakes.log("speech")["sockets"] if x["path"] == STT_PATH]
        voice = s.fakes.log("voice")
        tts = [r for r in voice["requests"] if r.get("tts")]
        realtime = [x for x in voice["sockets"] if x.get("kind") == "realtime"]
        errors = [line for line in s.kivo.text().splitlines()
                  if "web process ended" in line or "task failed" in line]
        s.check_no_secrets()
    finally:
        s.stop()

    growth_mb = (after["pss_kb"] - before["pss_kb"]) / 1024
    anon_growth_mb = (after["pss_anon_kb"] - before["pss_anon_kb"]) / 1024
    figures = [
        ("soak.duration", f"{time.monotonic() - started:.0f}", "s"),
        ("soak.jobs", str(sum(n for k, n in done.items() if k != "sign-in cycle")), "jobs"),
        ("soak.sign_in_cycles", str(done["sign-in cycle"]), "cycles"),
        ("soak.pss_before", f"{before['pss_kb'] / 1024:.1f}", "MB"),
        ("soak.pss_after", f"{after['pss_kb'] / 1024:.1f}", "MB"),
        ("soak.pss_growth", f"{growth_mb:.1f}", "MB"),
        ("soak.pss_anon_before", f"{before['pss_anon_kb'] / 1024:.1f}", "MB"),
        ("soak.pss_anon_after", f"{after['pss_anon_kb'] / 1024:.1f}", "MB"),
        ("soak.pss_anon_growth", f"{anon_growth_mb:.1f}", "MB"),
        ("soak.processes_before", str(before["processes"]), "processes"),
        ("soak.processes_after", str(after["processes"]), "processes"),
        ("soak.threads_before", str(before["threads"]), "threads"),
        ("soak.threads_after", str(after["threads"]), "threads"),
        ("soak.fds_before", str(before["fds"]), "fds"),
        ("soak.fds_after", str(after["fds"]), "fds"),
        ("soak.routes_before", str(sum(routes_before)), "routes"),
        ("soak.routes_after", str(sum(routes_after)), "routes"),
    ]
    for name, value, unit in figures:
        print(f"{name}: {value} {unit}", file=FIGURES, flush=True)

    goals = [
        # The whole PSS moves with what other processes of the machine map (see proc_figures).
        (anon_growth_mb < PSS_GROWTH_MAX_MB,
         f"PSS grew by {anon_growth_mb:.1f} MB, file-backed pages left out"),
        (after["processes"] == before["processes"],
         f"processes {before['processes']} -> {after['processes']}"),
        (after["threads"] <= before["threads"],
         f"threads {before['threads']} -> {after['threads']}: {thread_growth(before, after)}"),
        (after["fds"] <= before["fds"], f"descriptors {before['fds']} -> {after['fds']}"),
        (routes_after == (0, 0, 0),
         "routing tables hold sockets={} pending={} streams={}".format(*routes_after)),
        (done == counts, f"the work done {done} is not the work asked {counts}"),
        # An Esc may come before a dictation's or a translation's socket is open.
        (s.done["dictation"] <= len(stt) <= s.done["dictation"] + s.done["dictation Esc"],
         f"{len(stt)} dictation sockets at the speech service"),
        (len(tts) == s.done["read-aloud"] + s.done["read-aloud Esc"],
         f"{len(tts)} speech requests at the voice service"),
        (s.done["translation"] <= len(realtime)
         <= s.done["translation"] + s.done["translation Esc"],
         f"{len(realtime)} translation sockets at the voice service"),
        (not errors, "the log reports " + "; ".join(errors)),
    ]
    for met, what in goals:
        if not met:
            log("goal not met:", what)
            ok = False
    return ok


if __name__ == "__main__":
    sys.exit(kd.run_main(
        {"soak": soak}, name="soak", doc=__doc__, log_lines=80,
        tools=("pulseaudio", "pactl", "xdotool", "xclip"),
        options=lambda p: p.add_argument("--mode", choices=sorted(ROUNDS), default="full")))
