#!/usr/bin/env python3
"""The three jobs end to end on a Wayland session of wlroots kind: a headless sway (run as an
unprivileged user, software rendering) holds the GTK text field as a native Wayland client; the
keys reach the real kivo binary through the evdev listener, from a FIFO standing for the keyboard
(KIVO_INPUT_DIR); kivo types through sway's virtual keyboard and uses its data control for the
clipboard. Kivo's own windows go to the Xvfb of tests/system/shell/x_session.sh, as they would to
XWayland. The fake services, the PulseAudio daemon and the microphone are those of the other
system tests. Every process started here is stopped by its PID.

  dictation  hold Right Ctrl while a sentence plays, release: the field holds exactly the sentence
  translate  double-tap Left Ctrl on a selected English text: its translation lands on the
             clipboard that Wayland programs read
  listen     double-tap Right Shift on a selected text: it is sent to the voice service to be read,
             and the user's clipboard is what it was before
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from run_audio_system import Failure, Pulse, check, silence, speech, stop_pid  # noqa: E402
from kivo_desktop import (Fakes, Kivo, Mic, TextField, import_session,  # noqa: E402
                          wait_until)

RATE = 48000
SENTENCES = [s.strip() for s in open(os.path.join(ROOT, "tests", "fakes", "sentences.txt"))
             if s.strip()]
STT_PATH = "/api/ws/speech_to_text/voice_stream"
# Linux input event codes.
EV_SYN, EV_KEY, SYN_REPORT = 0, 1, 0
KEYS = {"Control_L": 29, "Control_R": 97, "Shift_R": 54, "Escape": 1}
NOBODY = 65534


class Sway:
    def __init__(self, tmp):
        self.runtime = os.path.join(tmp, "sway-run")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(tmp, "sway-config")
        with open(config, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 resolution 1280x800\n")
        command = ["sway", "--config", config]
        if os.getuid() == 0:  # sway will not run as root
            os.chown(self.runtime, NOBODY, NOBODY)
            os.chmod(tmp, 0o755)
            os.chmod(config, 0o644)
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                       *command]
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless",
                   WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1", WLR_HEADLESS_OUTPUTS="1")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def socket():
            for name in os.listdir(self.runtime):
                if name.startswith("wayland-") and not name.endswith(".lock"):
                    return os.path.join(self.runtime, name)
            return None
        self.socket = wait_until("sway's socket", socket, timeout=15)
        self.env = {"WAYLAND_DISPLAY": self.socket}

    def stop(self):
        stop_pid(self.proc)


class Keyboard:
    """A keyboard event device: a FIFO in the folder kivo reads instead of /dev/input. It must be
    there before kivo starts or appear while it runs; it is kept open for writing so that kivo
    never sees it end."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "event0")
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDWR)

    def keys(self, *steps):
        """Steps as for tests/system/keys/xtest_keys: down:KEY, up:KEY, sleep:MS."""
        for step in steps:
            what, arg = step.split(":")
            if what == "sleep":
                time.sleep(int(arg) / 1000)
                continue
            record = struct.pack("qqHHi", 0, 0, EV_KEY, KEYS[arg], 1 if what == "down" else 0)
            os.write(self.fd, record + struct.pack("qqHHi", 0, 0, EV_SYN, SYN_REPORT, 0))

    def stop(self):
        os.close(self.fd)


class SeatKeyboard:
    """The user's keyboard in the seat (seat_keyboard.cpp): without one, no window gets the focus."""

    def __init__(self, program, sway):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=dict(os.environ, **sway.env))
        check(self.proc.stdout.readline().strip() == "ready", "the seat has a keyboard")

    def stop(self):
        stop_pid(self.proc)


class WaylandField(TextField):
    """The text field of the insertion tests, as a native Wayland client of the sway."""

    def __init__(self, program, sway):
        env = dict(os.environ, GDK_BACKEND="wayland", **sway.env)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env)
        check(self.proc.stdout.readline().strip() == "ready", "the text field has the focus")


class Session:
    def __init__(self, args, tmp, stt_settings=None):
        self.stack = []
        try:
            self.sway = self.keep(Sway(tmp))
            self.keep(SeatKeyboard(args.seat_keyboard, self.sway))
            self.keyboard = self.keep(Keyboard(os.path.join(tmp, "input")))
            self.pulse = self.keep(Pulse(tmp))
            self.mic = self.keep(Mic(self.pulse))
            self.fakes = self.keep(Fakes(tmp))
            if stt_settings:
                self.fakes.control("speech", {"settings": {"stt": stt_settings}})
            imported = import_session(self.fakes)
            env = {"PULSE_SERVER": self.pulse.env["PULSE_SERVER"],
                   "KIVO_INPUT_DIR": os.path.join(tmp, "input"), **self.sway.env}
            self.kivo = self.keep(Kivo(args.kivo, tmp, self.fakes, env))
            try:
                self.kivo.wait_logged("kivo: Wayland session: evdev listener on " +
                                      os.path.join(tmp, "input") +
                                      ", virtual-keyboard typing, data-control clipboard")
                self.kivo.wait_logged(f"kivo: session import: {imported} cookies")
                self.kivo.wait_logged("kivo: claude account check: 200 challenged=false")
                self.kivo.wait_logged("kivo: grok sign-in: In")
                self.kivo.wait_logged("kivo: bridge Claude ready")
            except Failure:
                print(self.kivo.text())
                raise
            self.field = self.keep(WaylandField(args.field, self.sway))
        except BaseException:
            self.stop()
            raise

    def keep(self, thing):
        self.stack.append(thing.stop)
        return thing

    def stop(self):
        for stop in reversed(self.stack):
            try:
                stop()
            except Exception as e:  # keep stopping the rest
                print("while stopping:", e)

    def clipboard(self):
        """The clipboard as a Wayland program reads it; nothing when it holds no text."""
        out = subprocess.run(["timeout", "5", "wl-paste", "--no-newline"], capture_output=True,
                             env=dict(os.environ, **self.sway.env))
        return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


def case_dictation(args, tmp):
    s = Session(args, tmp, {"mode": "transcribe", "pauseMs": 700})
    try:
        sentence = SENTENCES[0]
        s.keyboard.keys("down:Control_R")
        wait_until("the dictation socket",
                   lambda: [x for x in s.fakes.log("speech")["sockets"] if x["path"] == STT_PATH])
        pcm = silence(0.2, RATE, 2) + speech(tmp, sentence, RATE, 2, "held") + silence(0.2, RATE, 2)
        s.mic.say(pcm)
        s.mic.wait_said()
        time.sleep(1.0)
        s.keyboard.keys("up:Control_R")
        got = s.field.wait_for(sentence)
        check(got == sentence, f"the field holds exactly the sentence ({got!r})")
    except Failure:
        print("--- kivo log\n" + s.kivo.text())
        raise
    finally:
        s.stop()


def case_translate(args, tmp):
    s = Session(args, tmp)
    try:
        s.field.select("Hello world, good morning")
        s.keyboard.keys("down:Control_L", "up:Control_L", "sleep:60", "down:Control_L",
                        "up:Control_L")
        expected = "Xin chào thế giới, tốt buổi sáng"
        got = wait_until("the translation on the clipboard",
                         lambda: s.clipboard() == expected and expected, timeout=30)
        check(got == expected, "the translation is on the clipboard")
        check(s.field.get() == "Hello world, good morning", "the selection itself is untouched")
    except Failure:
        print("--- kivo log\n" + s.kivo.text())
        print("--- clipboard:", repr(s.clipboard()))
        raise
    finally:
        s.stop()


def case_listen(args, tmp):
    s = Session(args, tmp)
    copier = None
    try:
        # What the user had copied, from a program that still runs.
        copier = subprocess.Popen(["wl-copy", "--foreground", "bản nháp của tôi"],
                                  env=dict(os.environ, **s.sway.env), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        wait_until("the user's clipboard", lambda: s.clipboard() == "bản nháp của tôi")
        s.field.select("Thank you for the quick test.")
        s.keyboard.keys("down:Shift_R", "up:Shift_R", "sleep:60", "down:Shift_R", "up:Shift_R")

        def requested():
            texts = [r["tts"]["body"]["text"] for r in s.fakes.log("voice")["requests"]
                     if r.get("tts")]
            return texts or None
        texts = wait_until("the text sent to be read aloud", requested, timeout=30)
        check(" ".join(texts) == "Thank you for the quick test.",
              f"the selection is what is read ({texts})")
        got = wait_until("the clipboard put back",
                         lambda: s.clipboard() == "bản nháp của tôi" and s.clipboard(), timeout=5)
        check(got == "bản nháp của tôi", "the user's clipboard is what it was")
    except Failure:
        print("--- kivo log\n" + s.kivo.text())
        print("--- clipboard:", repr(s.clipboard()))
        raise
    finally:
        stop_pid(copier)
        s.stop()


CASES = {"dictation": case_dictation, "translate": case_translate, "listen": case_listen}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kivo", required=True)
    parser.add_argument("--field", required=True, help="the GTK text field program")
    parser.add_argument("--seat-keyboard", required=True, help="the seat keyboard program")
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    for tool in ("sway", "setpriv", "wl-paste", "wl-copy", "pulseaudio", "espeak-ng", "sox", "node",
                 "unshare", "pocketsphinx_continuous"):
        if shutil.which(tool) is None:
            print(f"missing {tool}", file=sys.stderr)
            return 1
    tmp = tempfile.mkdtemp(prefix="kivo-wayland-")
    try:
        CASES[args.case](args, tmp)
        print("PASS", args.case)
        return 0
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        if args.keep:
            print("kept", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
