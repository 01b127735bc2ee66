#!/usr/bin/env python3
"""A web process that dies comes back: the real kivo binary, inside x_session.sh.

The program's web views live in two web processes: one holds the two bridge pages, the other the
settings page and the HUD page. Each is killed with SIGKILL, by its process id, as the kernel's
out-of-memory killer or a renderer crash would end it, and the program must notice, load the
pages again and keep working:

- the bridge process, once during a dictation, once during a translation and once during a
  read-aloud: each job ends with its connection error row within a few seconds (not at one of its
  time-outs, 20 s and more), the pages report ready again, and the next job of the same kind works;
- the settings/HUD process: the settings page asks for its state again as it loads, and the next
  translation's card is drawn by the new HUD page (a script in the HUD page asks for the state
  whenever the panel changes mode, which the debug log shows).

Around it: a PulseAudio daemon (a null sink, and a pipe source fed with silence), the fake
services with both services signed in, and a GTK text field in another process holding the focus;
keys are sent with XTest. Every process started here is stopped by its PID.
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "dictation"))
from run_audio_system import check  # noqa: E402
import kivo_desktop as kd  # noqa: E402
from kivo_desktop import Desktop, wait_until  # noqa: E402
from run_dictation_system import stt_sockets  # noqa: E402

# A job must end this soon after its page's process is killed; its own time-outs are 20 s and more.
ERROR_WITHIN_S = 5.0
# The HUD page asks for the state each time the panel changes mode: the log's witness that the
# page is alive and drawing the messages it gets.
HUD_SCRIPT = """addEventListener("DOMContentLoaded", () => {
  const hud = document.getElementById("hud");
  new MutationObserver(() => {
    if (hud.className !== "hud") window.kivo.invoke("get_state").catch(() => {});
  }).observe(hud, { attributes: true, attributeFilter: ["class"] });
});"""
HUD_ALIVE = "kivo: command get_state from hud answered"
SETTINGS_ASKED = "kivo: command get_state from main answered"
# The fake model translates word by word (tests/fakes/translate.js).
TRANSLATIONS = {"Hello world": "Xin chào thế giới", "Good morning": "Tốt buổi sáng"}


def ended_with_page(run, kind):
    """How often one request of the page ended with its web process: reported by whichever of the
    two signs of the loss came first (the direct line's hang-up, or the process's end)."""
    return (run.count(f"kivo: bridge {kind}: requests ended with the page: 1") +
            run.count(f"kivo: bridge {kind}: direct line lost; requests ended: 1"))


def web_processes(kivo_pid):
    """The program's web processes, {WebKit's number for the process: pid}. WebKit numbers the
    processes it starts in order (its first argument)."""
    found = {}
    for pid, fields in kd.processes().items():
        if int(fields[1]) != kivo_pid:
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue  # gone meanwhile
        if os.path.basename(argv[0]) == b"WebKitWebProcess" and len(argv) > 1:
            found[int(argv[1])] = pid
    return found


WINDOWS = ["bridge-claude", "bridge-xai", "main", "hud"]


def ended_line(label):
    return f"kivo: window {label}: web process ended (crashed)"


class Run(kd.Session):
    def __init__(self, args, tmp):
        super().__init__(args, tmp)
        hud_script = os.path.join(tmp, "hud.js")
        with open(hud_script, "w") as f:
            f.write(HUD_SCRIPT)
        # The microphone gives silence: a dictation's capture needs a source that delivers.
        self.start_desktop(env={"KIVO_DEBUG_HUD_SCRIPT": hud_script},
                           wait_for=("kivo: grok sign-in: In",
                                     "kivo: claude account check: 200 challenged=false",
                                     "kivo: bridge Claude ready", "kivo: bridge Xai ready",
                                     "kivo: page hud loaded", SETTINGS_ASKED))
        self.pid = self.kivo.proc.pid  # unshare and sh exec the program in place
        with open(f"/proc/{self.pid}/cmdline", "rb") as f:
            check(os.path.basename(f.read().split(b"\0")[0]) == b"kivo", "the program's process")

    def count(self, line):
        return self.kivo.text().count(line)

    def wait_count(self, line, n, timeout=15.0):
        wait_until(f"{n} of {line!r} in the log", lambda: self.count(line) >= n, timeout)

    def kill(self, pid, labels):
        """Kills one web process, that of the windows `labels`; returns the moment of the kill
        once the program has seen the end of those windows' pages, and of no others."""
        before = {label: self.count(ended_line(label)) for label in WINDOWS}
        os.kill(pid, signal.SIGKILL)
        t = time.monotonic()
        for label in labels:
            self.wait_count(ended_line(label), before[label] + 1, 5)
        time.sleep(0.2)
        check(all(self.count(ended_line(label)) == before[label] + (label in labels)
                  for label in WINDOWS), f"the process of {', '.join(labels)} ended, no other")
        return t

    def error_row(self, row, t_kill):
        """Waits for the HUD's error row `row` (its first); it must come within ERROR_WITHIN_S of
        the kill. The wait itself is longer, so that a late row says how late it was."""
        self.wait_count("kivo: hud error: " + row, 1, 30)
        late = time.monotonic() - t_kill
        check(late <= ERROR_WITHIN_S, f"the job ended with {row!r} {late:.1f} s after the kill")

    def select(self, text):
        self.field.select(text)
        time.sleep(0.3)

    def translate(self, text):
        """Double tap of Left Ctrl on `text`; waits for its translation on the clipboard."""
        self.select(text)
        self.desktop.keys("down:Control_L", "sleep:30", "up:Control_L", "sleep:60",
                          "down:Control_L", "sleep:30", "up:Control_L")
        got = wait_until("the translation on the clipboard",
                         lambda: Desktop.clipboard() == TRANSLATIONS[text], 20)
        check(got, f"{text!r} was translated")

    def close_card(self):
        """Esc hides the card (the program's own Ctrl+C left the recogniser deaf for a moment)."""
        time.sleep(0.7)
        self.desktop.keys("down:Escape", "sleep:20", "up:Escape")

    def quiet(self):
        """Lets an error row hide itself and the gesture recogniser forget our own keys."""
        wait_until("the HUD to hide", lambda: not self.visible_hud(), 10)
        time.sleep(0.5)

    @staticmethod
    def visible_hud():
        """The sizes of the visible windows titled Kivo (the HUD; the settings window stays
        hidden)."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kivo$"],
                             capture_output=True, text=True).stdout.split()
        sizes = []
        for window in ids:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window],
                                      capture_output=True, text=True).stdout
            sizes += [g.split()[1] for g in geometry.splitlines() if "Geometry:" in g]
        return sizes


def bridge_and_asset(run, asset_pid=None):
    """The pids of the bridge pages' process and of the program's own pages' process. At start
    the bridge process is WebKit's first: the program starts loading the bridge pages before it
    makes its own windows. Later the asset process is known and the bridge one is the other."""
    found = wait_until("two web processes", lambda: len(web_processes(run.pid)) == 2 and
                       web_processes(run.pid), 10)
    if asset_pid is None:
        numbers = sorted(found)
        return found[numbers[0]], found[numbers[1]]
    others = [pid for pid in found.values() if pid != asset_pid]
    check(len(others) == 1 and asset_pid in found.values(), "the asset process is still there")
    return others[0], asset_pid


def main_test(args, tmp):
    run = Run(args, tmp)
    try:
        bridge_pid, asset_pid = bridge_and_asset(run)
        bridges = ["bridge-claude", "bridge-xai"]

        # --- the bridge process during a dictation ----------------------------------------------
        sockets = len(stt_sockets(run.fakes))
        run.desktop.keys("down:Control_R")
        wait_until("audio at the speech socket", lambda: len(stt_sockets(run.fakes)) > sockets
                   and len(stt_sockets(run.fakes)[-1]["frames"]) >= 3, 15)
        t = run.kill(bridge_pid, bridges)
        run.error_row("Không chép được lời / Mất kết nối tới speech.localhost", t)
        time.sleep(0.5)  # a hold, not a tap (which would start hands-free dictation)
        run.desktop.keys("up:Control_R")
        check(ended_with_page(run, "Claude") == 1,
              "the dictation's socket ended with its page")
        run.wait_count("kivo: bridge Claude ready", 2)
        run.wait_count("kivo: bridge Xai ready", 2)
        run.quiet()
        # The next dictation: the fake answers "hello world" to the end of the stream.
        run.desktop.keys("down:Control_R", "sleep:1000", "up:Control_R")
        check(run.field.wait_for("hello world") == "hello world", "the next dictation works")
        run.field.clear()
        time.sleep(1.0)

        # --- the bridge process during a translation --------------------------------------------
        bridge_pid, asset_pid = bridge_and_asset(run, asset_pid)
        run.fakes.control("voice", {"settings": {"realtime": {"silence": True}}})
        run.select("Hello world")
        run.desktop.keys("down:Control_L", "sleep:30", "up:Control_L", "sleep:60",
                         "down:Control_L", "sleep:30", "up:Control_L")

        def asked():
            for s in run.fakes.log("voice")["sockets"]:
                if s["path"].startswith("/v1/realtime") and \
                        any('"response.create"' in (f.get("text") or "") for f in s["frames"]):
                    return True
            return False
        wait_until("the translation's question at the model", asked, 20)
        t = run.kill(bridge_pid, bridges)
        run.error_row("Không dịch được / Không kết nối được voice.localhost", t)
        check(ended_with_page(run, "Xai") == 1,
              "the translation's socket ended with its page")
        run.fakes.control("voice", {"settings": {"realtime": {"silence": False}}})
        run.wait_count("kivo: bridge Xai ready", 3)
        run.quiet()
        run.translate("Good morning")
        run.close_card()
        run.quiet()

        # --- the bridge process during a read-aloud ---------------------------------------------
        bridge_pid, asset_pid = bridge_and_asset(run, asset_pid)
        run.fakes.control("voice", {"settings": {"tts": {"delayMs": 15000}}})
        run.select("Good morning")
        listens = run.count("kivo: key action Listen")
        run.desktop.keys("down:Shift_R", "up:Shift_R", "sleep:80", "down:Shift_R", "up:Shift_R")
        run.wait_count("kivo: key action Listen", listens + 1, 5)
        time.sleep(1.5)  # the synthesis request is on its way; the fake holds its answer
        t = run.kill(bridge_pid, bridges)
        run.error_row("Không đọc được / Không kết nối được voice.localhost", t)
        check(ended_with_page(run, "Xai") == 2,
              "the read-aloud's stream ended with its page")
        run.fakes.control("voice", {"settings": {"tts": {"delayMs": 0}}})
        run.wait_count("kivo: bridge Xai ready", 4)
        run.quiet()
        tts_before = len([r for r in run.fakes.log("voice")["requests"] if r.get("tts")])
        errors = run.count("kivo: hud error: ")
        run.desktop.keys("down:Shift_R", "up:Shift_R", "sleep:80", "down:Shift_R", "up:Shift_R")

        def spoken():
            done = [r for r in run.fakes.log("voice")["requests"] if r.get("tts")][tts_before:]
            return done and done[-1]["tts"]["bytes"] > 0
        wait_until("the next read-aloud's speech", spoken, 20)
        wait_until("the read-aloud to end", lambda: not run.visible_hud(), 20)
        check(run.count("kivo: hud error: ") == errors, "the next read-aloud works, no error row")

        # --- the settings and HUD pages' process ------------------------------------------------
        asked_before = run.count(SETTINGS_ASKED)
        hud_loads = run.count("kivo: page hud loaded")
        t = run.kill(asset_pid, ["main", "hud"])
        run.wait_count("kivo: page hud loaded", hud_loads + 1, 10)
        run.wait_count(SETTINGS_ASKED, asked_before + 1, 10)
        print(f"both pages loaded again, the settings page asked for its state "
              f"({time.monotonic() - t:.1f} s)")
        alive = run.count(HUD_ALIVE)
        run.translate("Hello world")
        check(run.count(HUD_ALIVE) > alive, "the new HUD page drew the translation's card")
        check("560x300" in run.visible_hud(), "the card's window is on the screen")
        check(len(web_processes(run.pid)) == 2,
              "the settings and HUD pages share one new process again, as do the bridge pages")
        check(run.count("kivo: hud error: ") == errors, "no other error row on the way")
    finally:
        run.stop()


if __name__ == "__main__":
    sys.exit(kd.run_main({"recovery": main_test}, name="recovery", doc=__doc__,
                         tools=("pulseaudio", "pactl", "xdotool", "xclip")))
