"""The pieces every system test of a job shares: the fake services, the real kivo binary trusting
their test CA in a private mount namespace, and the GTK text field of another process that holds
the keyboard focus. Every process is stopped by its PID."""
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from run_audio_system import Failure, check, stop_pid  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def host_of(origin):
    return origin.split("://")[1].split(":")[0]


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
        return self.request(service, "POST", "/__fake/control", cmd)

    def log(self, service):
        return self.request(service, "GET", "/__fake/log")

    def stop(self):
        stop_pid(self.proc)
        self.log_file.close()


class Kivo:
    """The real program against the fakes, with KIVO_DEBUG on; its standard error is its log."""

    def __init__(self, binary, tmp, fakes, env=None):
        self.log_path = os.path.join(tmp, "kivo.log")
        self.log = open(self.log_path, "w")
        full_env = dict(os.environ, KIVO_DEBUG="", KIVO_ENDPOINTS=fakes.info["endpointsFile"],
                        **(env or {}))
        inner = f'mount --bind "$1" {BUNDLE} && exec "$2"'
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", inner,
                                      "sh", fakes.info["caFile"], binary],
                                     env=full_env, stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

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
