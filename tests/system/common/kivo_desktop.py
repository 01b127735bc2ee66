"""The pieces every system test of a job shares: the fake services, the real kivo binary trusting
their test CA in a private mount namespace, the GTK text field of another process that holds the
keyboard focus, a microphone fed at real-time pace, XTest keys, and the checks that no secret
reached the program's diagnostics and what its process tree holds. Every process is stopped by its
PID.

Around them: Session (what a test runs against, started in order and stopped in reverse, carrying
on past errors), Session.start_desktop (the usual fixture: sound server and microphone, fakes,
signed-in program, text field) and run_main (the command line, the case runner and the verdict)."""
import argparse
import http.client
import json
import re
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from run_audio_system import Failure, Pulse, check, stop_pid  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SECRETS = os.path.join(ROOT, "tests", "system", "secrets")
MIC_RATE = 48000  # the pipe source of run_audio_system.Pulse, stereo s16le


def host_of(origin):
    return origin.split("://")[1].split(":")[0]


def wait_until(what, condition, timeout=20.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise Failure(f"timed out waiting for {what}")


class Fakes:
    """tests/fakes/main.js: the speech and voice services over HTTPS on loopback."""

    def __init__(self, tmp):
        self.log_file = open(os.path.join(tmp, "fakes.log"), "w")
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "tests", "fakes", "main.js"),
                                      "--dir", os.path.join(tmp, "fakes")],
                                     stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("the fake services did not start")
        self.info = json.loads(line)
        self.ctx = ssl.create_default_context(cafile=self.info["caFile"])
        endpoints = self.info["endpoints"]
        self.hosts = {"speech": host_of(endpoints["speech_origin"]),
                      "voice": host_of(endpoints["voice_console_origin"])}
        self.ports = {"speech": int(self.info["speechPort"]),
                      "voice": int(self.info["voicePort"])}
        # Cookies handed out through the control API, whether or not the program sends them back.
        self.issued = {}

    def request(self, service, method, path, body=None):
        # *.localhost is the browsers' business: connect to loopback, name the host for TLS.
        ctx, host, port = self.ctx, self.hosts[service], self.ports[service]

        class Loopback(http.client.HTTPSConnection):
            def connect(self):
                sock = socket.create_connection(("127.0.0.1", port), 10)
                self.sock = ctx.wrap_socket(sock, server_hostname=host)

        conn = Loopback(host, port, context=ctx, timeout=30)
        try:
            conn.request(method, path, body=None if body is None else json.dumps(body),
                         headers={"content-type": "application/json"})
            return json.loads(conn.getresponse().read() or b"null")
        finally:
            conn.close()

    def control(self, service, cmd):
        answer = self.request(service, "POST", "/__fake/control", cmd)
        if isinstance(answer, dict):
            for c in answer.get("cookies", []):
                self.issued[c["value"]] = "cookie " + c["name"]
        return answer

    def log(self, service):
        return self.request(service, "GET", "/__fake/log")

    def stop(self):
        stop_pid(self.proc)
        self.log_file.close()


class Kivo:
    """The real program against the fakes, with KIVO_DEBUG on; its standard error is its log, and
    its data folder exists, so that it writes debug.log too."""

    def __init__(self, binary, tmp, fakes, env=None):
        self.log_path = os.path.join(tmp, "kivo.log")
        self.log = open(self.log_path, "w")
        self.debug_log_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "kivo", "debug.log")
        os.makedirs(os.path.dirname(self.debug_log_path), exist_ok=True)
        self._read = 0
        self._seen = ""
        full_env = dict(os.environ, KIVO_DEBUG="", KIVO_ENDPOINTS=fakes.info["endpointsFile"],
                        **(env or {}))
        inner = f'mount --bind "$1" {BUNDLE} && exec "$2"'
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", inner,
                                      "sh", fakes.info["caFile"], binary],
                                     env=full_env, stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        """The log so far; read on from where the last call stopped."""
        with open(self.log_path, "rb") as f:
            f.seek(self._read)
            more = f.read()
        # Up to the last full line: a character cut in two is read whole next time.
        end = more.rfind(b"\n") + 1
        self._read += end
        self._seen += more[:end].decode("utf-8", errors="replace")
        return self._seen

    def count(self, line):
        """How many times `line` was logged."""
        return self.text().count(line)

    def wait_count(self, line, n, timeout=60):
        """Waits until `line` was logged n times or more."""
        deadline = time.monotonic() + timeout
        while self.count(line) < n:
            if self.proc.poll() is not None:
                raise Failure(f"kivo exited ({self.proc.returncode}) before logging {line!r}")
            if time.monotonic() > deadline:
                raise Failure(f"kivo logged {line!r} {self.count(line)} times, not {n}")
            time.sleep(0.05)

    def wait_logged(self, line, timeout=60):
        deadline = time.monotonic() + timeout
        while line not in self.text():
            if self.proc.poll() is not None:
                raise Failure(f"kivo exited ({self.proc.returncode}) before logging {line!r}")
            if time.monotonic() > deadline:
                raise Failure(f"kivo never logged {line!r}:\n{self.text()}")
            time.sleep(0.05)

    def stop(self):
        stop_pid(self.proc)
        self.log.close()


class TextField:
    """The GTK text field program of the insertion tests (tests/system/insert/text_field.cpp): it
    takes the focus and answers over its standard input and output."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the text field has the focus")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n")

    def get(self):
        answer = self.ask("get")
        if not answer.startswith("text "):
            raise Failure(f"the text field answered {answer!r}")
        return bytes.fromhex(answer[5:]).decode("utf-8")

    def clear(self):
        self.ask("set ")

    def select(self, text):
        check(self.ask("set " + text.encode().hex()) == "ok", "the text field holds the text")
        check(self.ask("select_all") == "ok", "and it is selected")

    def wait_for(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        got = self.get()
        while got != text and time.monotonic() < end:
            time.sleep(0.05)
            got = self.get()
        return got

    def stop(self):
        stop_pid(self.proc)


class Mic:
    """Feeds the pipe source of run_audio_system.Pulse at real-time pace: queued speech, otherwise
    silence (a pipe source nobody writes to stalls the capture).

    Like a real microphone it drops what nobody records: a recorder of its own stays attached, so
    the source keeps reading the FIFO. Without one, an idle pipe source stops reading, the FIFO
    holds the last 320 ms (64 KiB) and the writer blocks; a program that opened the microphone late
    would then get that old audio first and never miss a first word."""

    CHUNK = MIC_RATE // 100 * 4  # 10 ms of stereo s16

    def __init__(self, pulse):
        self.recorder = subprocess.Popen(["pacat", "--record", "--raw", "-d", pulse.source_name],
                                         env=pulse.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        self.fd = os.open(pulse.fifo, os.O_WRONLY)
        self.lock = threading.Lock()
        self.pending = bytearray()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        written = 0
        while self.running:
            with self.lock:
                piece = bytes(self.pending[:self.CHUNK])
                del self.pending[:self.CHUNK]
            piece += bytes(self.CHUNK - len(piece))
            try:
                os.write(self.fd, piece)
            except OSError:
                return  # the source went away
            written += 1
            ahead = start + written * 0.01 - time.monotonic() - 0.03  # stay about 30 ms ahead
            if ahead > 0:
                time.sleep(ahead)

    def say(self, pcm):
        with self.lock:
            self.pending += pcm

    def wait_said(self):
        wait_until("the sentence to be played", lambda: not self.pending, timeout=30)
        time.sleep(0.05)  # the last chunk

    def stop(self):
        if not self.running:
            return
        self.running = False
        self.thread.join(timeout=2)
        os.close(self.fd)
        stop_pid(self.recorder)


def import_session(fakes):
    """Signs both services in and hands their cookies to the program's session import (read at
    its next start). Returns how many cookies the program should import."""
    cookies = []
    for c in fakes.control("speech", {"signIn": True})["cookies"]:
        cookies.append({"name": c["name"], "value": c["value"], "domain": "speech.localhost",
                        "http_only": c["httpOnly"], "secure": True})
    for c in fakes.control("voice", {"signIn": True})["cookies"]:
        cookies.append({"name": c["name"], "value": c["value"], "domain": "." + c["domain"],
                        "http_only": c["httpOnly"], "secure": True})
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "kivo")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "import-session.json"), "w") as f:
        json.dump(cookies, f)
    return len(cookies)


class Desktop:
    """What a person does and sees: keys sent with XTest (tests/system/keys/xtest_keys.cpp), the
    HUD on the screen, the clipboard, screenshots (into `shots`, when given)."""

    def __init__(self, keys_program, shots=None):
        self.keys_program = keys_program
        self.shots = shots
        if shots:
            os.makedirs(shots, exist_ok=True)

    def keys(self, *steps):
        subprocess.run([self.keys_program, os.environ["DISPLAY"], *steps], check=True,
                       stdout=subprocess.DEVNULL)

    def shot(self, name):
        if not self.shots:
            return
        subprocess.run(["import", "-window", "root", os.path.join(self.shots, name + ".png")],
                       check=False)
        print("screenshot:", os.path.join(self.shots, name + ".png"))

    @staticmethod
    def hud_visible():
        """Whether a visible window of the HUD's size (440 x 96) is on the screen."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kivo$"],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window],
                                      capture_output=True, text=True).stdout
            if "Geometry: 440x96" in geometry:
                return True
        return False

    @staticmethod
    def clipboard():
        out = subprocess.run(["timeout", "5", "xclip", "-o", "-selection", "clipboard"],
                             capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None


def processes():
    """Every process's fields of /proc/<pid>/stat after its name, by pid: [1] is the parent's
    pid, [11] and [12] the user and system clock ticks."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                found[int(name)] = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
    return found


def check_no_secrets(fakes, kivo):
    """Fails, naming each one, when a secret of the fakes reached the program's standard error or
    its debug.log: what their logs show the program sent back (cookies, access tokens, proofs,
    client secrets) and what they sent it (transcripts), read by tests/system/secrets/secrets.js,
    and every cookie they handed out. Call it once the program has ended."""
    with tempfile.TemporaryDirectory(prefix="kivo-secrets-") as tmp:
        logs = []
        for service in ("speech", "voice"):
            path = os.path.join(tmp, service + ".json")
            with open(path, "w") as f:
                json.dump(fakes.log(service), f)
            logs.append(path)
        found = subprocess.run(["node", os.path.join(SECRETS, "secrets.js"), *logs],
                               capture_output=True, text=True, check=True).stdout
        listed = {line.split("\t", 1)[1] for line in found.splitlines() if "\t" in line}
        # The same floor as secrets.js: shorter values cannot be told from ordinary words.
        extra = "".join(f"{what}\t{value}\n" for value, what in fakes.issued.items()
                        if len(value) >= 6 and value not in listed)
        secrets = os.path.join(tmp, "secrets.tsv")
        with open(secrets, "w") as f:
            f.write(found + extra)
        r = subprocess.run([os.path.join(SECRETS, "check_secrets.sh"), secrets, kivo.log_path,
                            kivo.debug_log_path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("secrets in the diagnostics:\n" + r.stdout + r.stderr)
        print("ok:", r.stdout.strip())


# --- one test's session, and the runner -----------------------------------------------------------

class Compositor:
    """xcompmgr: transparent windows (the HUD) are drawn only with a compositor."""

    def __init__(self):
        self.proc = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def stop(self):
        stop_pid(self.proc)


class Tray:
    """trayer, a system tray that takes XEmbed icons, and the program's icon in it: its menu is
    opened with a right click and an item chosen with the keys, as a person would."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request",
             "--height", "32", "--SetDockType", "false", "--expand", "false",
             "--transparent", "false"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def icon_centre():
        """The centre of Kivo's icon on the screen, or None while the tray holds none."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                              text=True).stdout
        for line in tree.splitlines():
            if '("kivo" "kivo")' not in line:
                continue
            m = re.search(r"(\d+)x(\d+)[+-]-?\d+[+-]-?\d+ +\+(-?\d+)\+(-?\d+)", line)
            if m:
                w, h, x, y = (int(v) for v in m.groups())
                return x + w // 2, y + h // 2
        return None

    def choose(self, downs):
        """Opens the menu and chooses the item `downs` presses of Down away (greyed-out items
        are skipped, as the menu itself does)."""
        x, y = wait_until("the tray icon", self.icon_centre)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
        time.sleep(0.7)
        subprocess.run(["xdotool", "key", *(["Down"] * downs), "Return"], check=True)

    def stop(self):
        stop_pid(self.proc)


class Session:
    """What one test runs against: each thing kept here is stopped, in reverse order, by stop();
    a stop that fails does not keep the others running. Used as `with Session(...) as s:`, or by
    a subclass that calls stop() itself; a start that fails half-way stops what did start."""

    def __init__(self, args, tmp):
        self.args, self.tmp = args, tmp
        self.stack = []
        self.desktop = Desktop(args.keys, getattr(args, "shots", None))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def keep(self, thing):
        """Stops `thing` (anything with a stop()) with the session; returns it."""
        self.stack.append(thing.stop)
        return thing

    def on_stop(self, action):
        self.stack.append(action)

    def stop(self):
        while self.stack:
            try:
                self.stack.pop()()
            except Exception as e:  # keep stopping the rest
                print("while stopping:", e, file=sys.stderr)

    def start_desktop(self, *, stt=None, voice=None, env=None, compositor=False, mic=True,
                      sign_in=import_session, field=True, tray=False,
                      wait_for=("kivo: bridge Claude ready", "kivo: bridge Xai ready")):
        """The usual fixture, in this order: a PulseAudio daemon with its microphone (unless
        `mic` is false), the fakes (with these speech-to-text and voice service settings), both
        services signed in by `sign_in(fakes)` (the session import unless told otherwise; when it
        returns a number of cookies the program must log their import), a compositor if asked
        for, the program (PULSE_SERVER and `env` added to its environment) once it has logged
        `wait_for` (with a system tray first when `tray`), and last the text field, so that nothing of the program's start takes the
        focus from it. A failure on the way stops what did start."""
        try:
            self.pulse = self.keep(Pulse(self.tmp))
            if mic:
                self.mic = self.keep(Mic(self.pulse))
            self.fakes = self.keep(Fakes(self.tmp))
            if stt is not None:
                self.fakes.control("speech", {"settings": {"stt": stt}})
            if voice is not None:
                self.fakes.control("voice", {"settings": voice})
            imported = sign_in(self.fakes)
            if compositor:
                self.keep(Compositor())
            if tray:
                self.tray = self.keep(Tray())
            self.kivo = self.keep(Kivo(self.args.kivo, self.tmp, self.fakes,
                                       {"PULSE_SERVER": self.pulse.env["PULSE_SERVER"],
                                        **(env or {})}))
            if imported is not None:
                self.kivo.wait_logged(f"kivo: session import: {imported} cookies")
            for line in wait_for:
                self.kivo.wait_logged(line)
            if field:
                self.field = self.keep(TextField(self.args.field))
        except BaseException:
            self.stop()
            raise
        return self

    def check_no_secrets(self):
        """Ends the program, then looks for the fakes' secrets in what it logged."""
        self.kivo.stop()
        check_no_secrets(self.fakes, self.kivo)


def run_main(cases, *, name, tools, doc=None, options=None, log_lines=None):
    """The command line of a system test script, and its verdict.

    `cases` maps case names to functions of (args, tmp); with one case there is no --case. Common
    options: --kivo, --field (the GTK text field program), --keys (the XTest key sender), --shots,
    --keep; `options(parser)` adds the script's own. Every tool in `tools` must be on the PATH.
    A case passes when it returns anything but False. On a Failure the program's log (its last
    `log_lines` lines, or all of it) goes to standard error. Returns the exit code."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kivo", required=True)
    parser.add_argument("--field", required=True, help="the GTK text field program")
    parser.add_argument("--keys", required=True, help="the XTest key sender")
    parser.add_argument("--shots", help="keep the screenshots here")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    if len(cases) > 1:
        parser.add_argument("--case", choices=sorted(cases), required=True)
    if options:
        options(parser)
    args = parser.parse_args()
    case = args.case if len(cases) > 1 else next(iter(cases))
    for tool in ("unshare", "node", *tools):
        if shutil.which(tool) is None:
            print(f"missing {tool}", file=sys.stderr)
            return 1
    # A test stopped from outside still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tmp = tempfile.mkdtemp(prefix=f"kivo-{name}-")
    try:
        if cases[case](args, tmp) is False:
            return 1
        print("PASS", case)
        return 0
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        log = os.path.join(tmp, "kivo.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                lines = f.readlines()
            print("--- kivo log\n" + "".join(lines[-log_lines:] if log_lines else lines),
                  file=sys.stderr)
        return 1
    finally:
        if args.keep:
            print("kept", tmp, file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
